# The GenTL C header: record layout and prototypes, checked from C++ and from C.
povix_add_test(core_gentl_header_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/GenTLHeaderTest.cpp ${CMAKE_CURRENT_LIST_DIR}/GenTLHeaderC.c)
# C11 for _Static_assert; GNU for __typeof__ and the type-compatibility builtin.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/GenTLHeaderC.c PROPERTIES COMPILE_OPTIONS "-std=gnu11")
