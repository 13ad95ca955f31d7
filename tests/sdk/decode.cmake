# Container decoding against the simulator's container writer and hand-made
# hostile containers (povix_sim is defined in tests/sim, read after this folder).
povix_add_test(sdk_decode_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecodeTest.cpp
    LIBS povix_sdk povix_sim)

povix_add_benchmark(sdk_decode_benchmark
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecodeBenchmark.cpp
    LIBS povix_sdk povix_sim)
