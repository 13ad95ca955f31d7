# The remote device that reaches device memory: manifest URLs, unchanged port accesses.
povix_add_test(modules_genuine_remote_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/GenuineRemoteDeviceTest.cpp
    LIBS povix_fake)
