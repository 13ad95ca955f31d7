# SensorControl through the real SDK against the simulated sensor (povix_sim is defined in
# tests/sim, which CMake reads after this folder).
povix_add_test(product_sensor_control_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SensorControlSimTest.cpp
    LIBS povix_product_device povix_sim
    THREADS)
