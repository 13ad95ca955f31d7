# Register map: building, typed access, splitting, refusals.
povix_add_test(core_regmap_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/RegisterMapTest.cpp LIBS povix_core)
