# The example sdk/Ostrek.h gives of passing a read-data callback from C, taken from the header
# as it stands (read again whenever the header changes) into a C file compiled as strict C99:
# the lines a C program copies from the header compile, and the test runs them.
set(povix_ostrek_h ${CMAKE_SOURCE_DIR}/sdk/Ostrek.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${povix_ostrek_h})
file(READ ${povix_ostrek_h} povix_ostrek_text)
# The example: the comment lines indented by two more blanks after "through a union:".
if(povix_ostrek_text MATCHES "through[ \n/]*a union:\n((///   [^\n]*\n)+)")
    string(REGEX REPLACE "///   ([^\n]*\n)" "    \\1" POVIX_C_CALLBACK_EXAMPLE "${CMAKE_MATCH_1}")
    set(POVIX_C_CALLBACK_MISSING "")
else()
    set(POVIX_C_CALLBACK_EXAMPLE "")
    set(POVIX_C_CALLBACK_MISSING
        "#error \"sdk/Ostrek.h shows no C example of passing a read-data callback (through a union:)\"")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/CallbackFromC.c.in ${CMAKE_CURRENT_BINARY_DIR}/CallbackFromC.c @ONLY)

povix_add_test(sdk_callback_c_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CallbackFromCTest.cpp ${CMAKE_CURRENT_BINARY_DIR}/CallbackFromC.c
    LIBS povix_sdk povix_sim)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/CallbackFromC.c
    PROPERTIES COMPILE_OPTIONS "-std=c99;-pedantic;-Wall;-Wextra;-Werror")
