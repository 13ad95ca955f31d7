# Disconnect against sensors that misbehave as it runs, and read-data callbacks that call the SDK.
povix_add_test(sdk_disconnect_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DisconnectTest.cpp
    LIBS povix_sdk povix_sim
    THREADS)
