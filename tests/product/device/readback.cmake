povix_add_test(product_readback_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReadbackCheckerTest.cpp
    LIBS povix_scripted_sdk)
