povix_add_test(core_ringqueue_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/RingQueueTest.cpp
    LIBS povix_core)
