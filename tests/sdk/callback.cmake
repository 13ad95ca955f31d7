# Read-data callbacks that wait on other connections, ask their own for replies, close connections.
povix_add_test(sdk_callback_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CallbackTest.cpp
    LIBS povix_sdk povix_sim
    THREADS)
