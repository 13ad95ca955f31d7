povix_add_test(sdk_props_cache_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PropertyCacheTest.cpp
    LIBS povix_sdk
    THREADS)
# povix_sim is defined in tests/sim, which CMake reads after this folder.
povix_add_test(sdk_props_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PropertySimTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ExchangeTest.cpp
    LIBS povix_sdk povix_sim
    THREADS)
