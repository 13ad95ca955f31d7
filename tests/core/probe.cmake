# Probe log cache: ring order, record format and concurrent recording.
povix_add_test(core_probe_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CachedLoggerTest.cpp
    LIBS povix_core
    THREADS)
