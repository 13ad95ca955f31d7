povix_add_test(product_lines_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinesTest.cpp
    LIBS povix_scripted_sdk)
