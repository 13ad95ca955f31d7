povix_add_test(sdk_props_cache_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PropertyCacheTest.cpp
    LIBS povix_sdk
    THREADS)
