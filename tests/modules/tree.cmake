# The module tree (system, interface, local and remote device) under the library object,
# driven through the fake product as the C interface will drive it.
povix_add_test(modules_tree_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LibraryTest.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/TreeSystemTest.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/TreeInterfaceTest.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/TreeDeviceTest.cpp
    LIBS povix_fake)

povix_add_test(modules_tree_threads_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/TreeThreadsTest.cpp
    LIBS povix_fake
    THREADS)
