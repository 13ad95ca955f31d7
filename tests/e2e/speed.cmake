# Speed of the real PovixTL.cti end to end (a program that prints its figures, not run by CI):
# one sensor as fast as the simulator goes, or several at a given line time; see e2e-speed.cpp.
if(POVIX_BENCHMARKS)
    add_executable(e2e-speed ${CMAKE_CURRENT_SOURCE_DIR}/e2e-speed.cpp)
    target_link_libraries(e2e-speed PRIVATE povix_e2e)
endif()
