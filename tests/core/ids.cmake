# Module IDs, log names, port URLs, probe IDs and the text helpers.
povix_add_test(core_ids_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/IdentifiersTest.cpp
    LIBS povix_core
    THREADS)
