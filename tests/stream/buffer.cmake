# The buffer module: fill states, info gating, copies, part, segment, stacked and chunk info.
povix_add_test(stream_buffer_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/BufferTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/BufferInfoTest.cpp
    LIBS povix_stream povix_modules povix_core)
# A buffer cycled by one thread while another queries it.
povix_add_test(stream_buffer_threads_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/BufferThreadsTest.cpp
    LIBS povix_stream povix_modules povix_core
    THREADS)
