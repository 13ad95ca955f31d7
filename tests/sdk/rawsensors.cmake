# Eight raw sensors (stand-alone simulator processes) read by one process.
povix_add_benchmark(sdk_raw_sensors_benchmark
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RawSensorsBenchmark.cpp
    LIBS povix_sdk)
if(TARGET sdk_raw_sensors_benchmark)
    target_compile_definitions(sdk_raw_sensors_benchmark PRIVATE POVIX_SIM_PATH="$<TARGET_FILE:povix-sim>")
    add_dependencies(sdk_raw_sensors_benchmark povix-sim)
endif()
