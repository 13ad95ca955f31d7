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
# The real PovixTL.cti through dlopen, as a GenTL consumer uses it, against simulated sensors in
# network namespaces (never the fake product).
povix_add_test(product_tl_producer_tree_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ProducerTreeTest.cpp
    LIBS povix_consumer_session povix_sim povix_netns povix_product_tl
    THREADS)
add_dependencies(product_tl_producer_tree_test PovixTL)
target_compile_definitions(product_tl_producer_tree_test PRIVATE POVIX_PRODUCER_PATH="$<TARGET_FILE:PovixTL>")
if(TARGET povix_genapi_engine AND TARGET povix_genapi_text)
    target_link_libraries(product_tl_producer_tree_test PRIVATE povix_genapi_engine povix_genapi_text)
    target_compile_definitions(product_tl_producer_tree_test PRIVATE POVIX_WITH_GENAPI_CHECKS)
endif()
# A consumer of the real PovixTL.cti that forks while a device is open and streams, in child
# processes. Not run under ThreadSanitizer: its children fork with threads running, which only
# the library's own fork handling may.
povix_add_test(product_tl_producer_fork_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ProducerForkTest.cpp
    LIBS povix_consumer_session povix_sim povix_netns)
add_dependencies(product_tl_producer_fork_test PovixTL)
target_compile_definitions(product_tl_producer_fork_test PRIVATE POVIX_PRODUCER_PATH="$<TARGET_FILE:PovixTL>")
# Two consumers of the real PovixTL.cti in two processes on one sensor: only the holder opens.
# Not run under ThreadSanitizer: the test forks with the simulators' threads running.
# The other process is a program of its own (not a test, so no run lists it).
add_executable(product_tl_producer_hold_other ${CMAKE_CURRENT_SOURCE_DIR}/ProducerHoldOther.cpp)
target_link_libraries(product_tl_producer_hold_other PRIVATE povix_consumer_session GTest::gtest Threads::Threads)
target_compile_definitions(product_tl_producer_hold_other PRIVATE POVIX_PRODUCER_PATH="$<TARGET_FILE:PovixTL>")
povix_add_test(product_tl_producer_hold_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ProducerHoldTest.cpp
    LIBS povix_consumer_session povix_sim povix_netns)
add_dependencies(product_tl_producer_hold_test PovixTL product_tl_producer_hold_other)
target_compile_definitions(product_tl_producer_hold_test PRIVATE POVIX_PRODUCER_PATH="$<TARGET_FILE:PovixTL>"
                           POVIX_HOLD_OTHER_PATH="$<TARGET_FILE:product_tl_producer_hold_other>")
