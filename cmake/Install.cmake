# Installation where consumers look: the producer in a GenTL folder, which consumers find
# through GENICAM_GENTL64_PATH (a list of folders, separated by colons, searched for .cti
# files); the GenTL C header, for consumers whose system ships none (include
# <prefix>/include/povix, then "GenTL.h"); and the SDK's public headers for applications that
# call the Ostrek API directly (the same include folder, then "sdk/Ostrek.h" or
# "sdk/OstrekDLL.h"; link the .cti).
include(GNUInstallDirs)
set(POVIX_INSTALL_GENTLDIR "${CMAKE_INSTALL_LIBDIR}/genicam/gentl" CACHE STRING
    "Folder below the install prefix for PovixTL.cti (GENICAM_GENTL64_PATH points here)")
set(POVIX_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/povix" CACHE STRING
    "Folder below the install prefix for the GenTL header (GenTL.h)")
set(POVIX_INSTALL_SDK_INCLUDEDIR "${POVIX_INSTALL_INCLUDEDIR}/sdk" CACHE STRING
    "Folder below the install prefix for the SDK's public headers")

# The producer target is made after the layers; a generator expression names its file.
install(PROGRAMS $<TARGET_FILE:PovixTL> DESTINATION ${POVIX_INSTALL_GENTLDIR})

# The GenTL 1.6 C interface the producer exports: C and C++, needs only <stddef.h> and
# <stdint.h>.
install(FILES ${CMAKE_SOURCE_DIR}/core/GenTL.h DESTINATION ${POVIX_INSTALL_INCLUDEDIR})

# The headers that declare the SDK's exported API (the flat functions, OstrekDLL with ISensor
# and m_cDll, COstrek, the transports and TransferAttr, the linearisation functions, the
# logging configuration), and the headers they include.
set(POVIX_SDK_PUBLIC_HEADERS
    Ostrek.h OstrekDLL.h ISensor.h COstrek.h EthernetInterface.h TcpInterface.h UdpInterface.h
    LinDat.h SdkLog.h
    AnswerQuery.h ByteOrder.h CallTurns.h ContainerDecoder.h ContainerReception.h DecodedScan.h DllFiFo.h LinDatWindow.h
    PendingAnswers.h ProfilePoints.h QueryFailureLog.h SdkEvent.h WaitingReaders.h XmlDataCash.h)
list(TRANSFORM POVIX_SDK_PUBLIC_HEADERS PREPEND ${CMAKE_SOURCE_DIR}/sdk/)
install(FILES ${POVIX_SDK_PUBLIC_HEADERS} DESTINATION ${POVIX_INSTALL_SDK_INCLUDEDIR})
