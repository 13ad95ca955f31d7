povix_add_test(product_remote_device_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteDeviceTest.cpp
    LIBS povix_scripted_sdk povix_fake)
