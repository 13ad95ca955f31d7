# Get-info value copies: the GenTL size protocol of every info function.
povix_add_test(core_getinfo_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CopyInfoValueTest.cpp
    LIBS povix_core)
