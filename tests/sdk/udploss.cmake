# The UDP data mode over a link that loses datagrams: povix-sim in one network namespace, the
# real PovixTL.cti in another, joined by a segment that drops UDP frames at random (nftables).
if(TARGET PovixTL)
    povix_add_test(sdk_udp_loss_netns_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/UdpLossNetnsTest.cpp
        LIBS povix_netns ${CMAKE_DL_LIBS}
        THREADS)
    add_dependencies(sdk_udp_loss_netns_test PovixTL povix-sim)
    target_compile_definitions(sdk_udp_loss_netns_test PRIVATE POVIX_PRODUCER_PATH="$<TARGET_FILE:PovixTL>"
                               POVIX_SIM_BINARY="$<TARGET_FILE:povix-sim>")
endif()
