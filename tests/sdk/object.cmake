# Object interface, linearisation table calls and the millimetre-to-pixel conversion; the
# table record as a strict C99 program sees it.
povix_add_test(sdk_object_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ObjectTest.cpp ${CMAKE_CURRENT_LIST_DIR}/LinDatTypeC.c
    LIBS povix_sdk povix_sim
    THREADS)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/LinDatTypeC.c
    PROPERTIES COMPILE_OPTIONS "-std=c99;-pedantic-errors;-Wall;-Wextra;-Werror")
