# The discovery tag contracts.
povix_add_test(modules_tags_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TagsTest.cpp
    LIBS povix_modules povix_core)
