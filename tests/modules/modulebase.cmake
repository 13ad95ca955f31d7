# The module base: port and event source under one lock.
povix_add_test(modules_modulebase_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModuleBaseTest.cpp
    LIBS povix_modules povix_core)
