povix_add_test(sdk_transport_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TcpInterfaceTest.cpp
    LIBS povix_sdk
    THREADS)
