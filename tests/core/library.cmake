# The handle pool and the process lock file (the library object itself is tested with the
# module tree, in tests/modules/library.cmake).
povix_add_test(core_library_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/HandlePoolTest.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/ProcessLockFileTest.cpp
    LIBS povix_core)
