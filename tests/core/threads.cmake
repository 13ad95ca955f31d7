povix_add_test(core_threads_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ThreadsTest.cpp
    LIBS povix_core
    THREADS)
