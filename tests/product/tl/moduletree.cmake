# The product's module tree: discovery records, local device, interface, system and library.
povix_add_test(product_tl_device_tag_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DeviceTagTest.cpp
    LIBS povix_product_tl)
# The local device on the scripted SDK (its watchdog is a thread of its own).
# (povix_scripted_sdk is made in tests/product/device, which CMake reads after this folder.)
povix_add_test(product_tl_local_device_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LocalDeviceTest.cpp
    LIBS povix_product_tl povix_scripted_sdk povix_modules povix_stream
    THREADS)
# Library, system and interface through the tests' consumer, with a canned discovery.
povix_add_test(product_tl_module_tree_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ModuleTreeTest.cpp
    LIBS povix_product_tl povix_scripted_sdk povix_fake povix_modules povix_stream)
# The interface's discovery and DeviceForceIP against simulated sensors in network namespaces.
povix_add_test(product_tl_interface_netns_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/InterfaceNetnsTest.cpp
    LIBS povix_product_tl povix_scripted_sdk povix_sim povix_netns povix_modules povix_stream
    THREADS)
