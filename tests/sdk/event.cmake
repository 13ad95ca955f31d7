povix_add_test(sdk_event_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SdkEventTest.cpp
    LIBS povix_sdk
    THREADS)
