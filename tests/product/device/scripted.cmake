povix_add_test(product_scripted_sdk_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScriptedSdkTest.cpp
    LIBS povix_scripted_sdk
    THREADS)
