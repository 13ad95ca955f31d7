povix_add_test(product_startup_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/StartupTest.cpp
    LIBS povix_scripted_sdk)
