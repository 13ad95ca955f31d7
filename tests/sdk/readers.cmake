# The profile, image and range-image readers against the sensor simulator
# (povix_sim is defined in tests/sim, read after this folder; the target name
# is resolved when the build is generated).
povix_add_test(sdk_readers_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReadersSimTest.cpp
    LIBS povix_sdk povix_sim
    THREADS)

povix_add_benchmark(sdk_readers_benchmark
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReadersBenchmark.cpp
    LIBS povix_sdk povix_sim)

# Replaces the global operator new to count allocations: its own binary.
povix_add_test(sdk_readers_alloc_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReadersAllocTest.cpp
    LIBS povix_sdk povix_sim)
