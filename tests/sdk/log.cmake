povix_add_test(sdk_log_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SdkLogTest.cpp
    LIBS povix_sdk
    THREADS)
