povix_add_test(sdk_reception_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ContainerReceptionTest.cpp
    LIBS povix_sdk)

povix_add_benchmark(sdk_reception_benchmark
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ReceptionBenchmark.cpp
    LIBS povix_sdk)
