# The simulated sensor: a library for tests, a stand-alone server and its own tests.
add_library(povix_sim STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/SimProtocol.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SimScene.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SimDescriptor.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SimulatorShared.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SimulatorLoop.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SensorSimulator.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SimArguments.cpp)
target_link_libraries(povix_sim PUBLIC Threads::Threads)

add_executable(povix-sim ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(povix-sim PRIVATE povix_sim)

povix_add_test(sim_simulator_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/SensorSimulatorTest.cpp
    LIBS povix_sim
    THREADS)
