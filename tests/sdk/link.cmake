povix_add_test(sdk_link_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinkTest.cpp
    LIBS povix_sdk
    THREADS)
