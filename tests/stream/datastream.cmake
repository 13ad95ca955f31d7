# Data stream: announcement, queues, acquisition engine, stream information and registers,
# the new-buffer event, driven through the fake product's in-memory streaming engine.
# povix_fake is defined by tests/fake, which is added after this folder; linking to it by
# name works regardless.
povix_add_test(stream_datastream_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DataStreamTest.cpp
    LIBS povix_fake povix_stream povix_modules povix_core)
povix_add_test(stream_engine_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/StreamEngineTest.cpp
    LIBS povix_fake povix_stream povix_modules povix_core
    THREADS)
povix_add_test(stream_delivery_alloc_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DeliveryAllocTest.cpp
    LIBS povix_fake povix_stream povix_modules povix_core
    THREADS)
povix_add_benchmark(stream_delivery_benchmark
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DeliveryBenchmark.cpp
    LIBS povix_fake povix_stream povix_modules povix_core)
