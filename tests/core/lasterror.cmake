povix_add_test(core_lasterror_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LastErrorTest.cpp
    LIBS povix_core
    THREADS)
