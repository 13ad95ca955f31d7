povix_add_test(stream_chunk_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ChunkTrailersTest.cpp
    LIBS povix_stream)
