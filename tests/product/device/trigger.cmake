povix_add_test(product_trigger_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TriggerTest.cpp
    LIBS povix_scripted_sdk)
