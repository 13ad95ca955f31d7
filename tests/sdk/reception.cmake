povix_add_test(sdk_reception_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ContainerReceptionTest.cpp
    LIBS povix_sdk)

povix_add_benchmark(sdk_reception_benchmark
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ReceptionBenchmark.cpp
    LIBS povix_sdk)

# Frames from the sensor simulator (tests/sim, read after this folder; the
# target name is resolved when the build is generated).
povix_add_test(sdk_reception_sim_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ReceptionSimTest.cpp
    LIBS povix_sdk povix_sim)

# The SDK's receive path against a plain loopback receiver (povix_sim builds
# the containers and the table frame).
povix_add_benchmark(sdk_loopback_receive_benchmark
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LoopbackReceiveBenchmark.cpp
    LIBS povix_sdk povix_sim)

povix_add_test(sdk_pair_search_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/PairSearchTest.cpp
    LIBS povix_sdk)
