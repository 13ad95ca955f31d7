# The sensor's side of KOVA (SimKova.h), added to the simulator library made in sim.cmake,
# which this file follows in name order.
target_sources(povix_sim PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/SimKova.cpp)

povix_add_test(sim_kova_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/SimKovaTest.cpp
    LIBS povix_sim povix_netns
    THREADS)
