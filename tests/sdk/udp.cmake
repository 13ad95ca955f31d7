# UDP transport and the UDP data mode against the simulator.
povix_add_test(sdk_udp_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/UdpTest.cpp
    LIBS povix_sdk povix_sim
    THREADS)
