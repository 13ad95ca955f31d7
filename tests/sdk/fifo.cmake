povix_add_test(sdk_fifo_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DllFiFoTest.cpp
    LIBS povix_sdk
    THREADS)
