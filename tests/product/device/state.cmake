povix_add_test(product_sensor_state_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SensorStateTest.cpp
    LIBS povix_scripted_sdk)
