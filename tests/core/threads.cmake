povix_add_test(core_threads_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ThreadsTest.cpp
    LIBS povix_core
    THREADS)
# Timed waits with a wall clock that is stepped (clock_gettime replaced in this binary only).
povix_add_test(core_clockstep_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ClockStepTest.cpp
    LIBS povix_core)
