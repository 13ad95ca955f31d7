/*
 * Stores text only: parsing, number conversion and locking are left to the code that fills and
 * reads it. The struct has no constructor, so each member starts as an empty string and a fresh
 * instance reads as nothing provided yet. Members are filled one by one, so after several replies
 * their texts can stem from different replies. A reader should copy a text out while it holds the
 * connection's mutex, because assigning a std::string while another thread reads it is a data
 * race, and a reference kept past the lock would meet the next refresh.
 */
#pragma once

#include <string>

/**
 * \brief The values of a connection's last parsed descriptor reply: one text
 * per sensor value, exactly as the descriptor holds it (the IO and TTL state
 * texts and the two ROI command texts are derived by the refresh).
 *
 * An empty text means the descriptor never provided the entry. A refresh
 * never clears a member; an entry missing from a reply keeps its older text.
 * The connection guards its one instance with m_mtxXmlCache.
 */
struct _XMLDATACASH
{
    /* A text that is not empty shows that an entry was seen once, not that the last reply had it.
       If one reply gives an entry as "40" and the next reply leaves it out, the member still reads
       "40". */
    std::string m_strOrderNumber;
    std::string m_strProductVersion;
    std::string m_strProducer;
    std::string m_strHardwareVersion;
    std::string m_strFirmwareVersion;
    std::string m_strSerialNumber;
    std::string m_strMAC;
    /* Numeric entries stay text as well, so a reader must test for empty before converting;
       std::stod, for one, throws std::invalid_argument on an empty string. */
    std::string m_strWorkingRangeZStart;
    std::string m_strMeasuringRangeZ;
    std::string m_strFieldWidthXStart;
    std::string m_strFieldWidthXEnd;
    std::string m_strPixelXMax;
    std::string m_strPixelZMax;
    std::string m_strLinInfo;
    /* Derived by the refresh, like m_strTTLState, so do not expect to find this exact text in the
       descriptor. */
    std::string m_strIOState;
    std::string m_strMaxFps;
    std::string m_strEncoderHTL;
    std::string m_strEncoderTTL;
    std::string m_strTTLState;
    std::string m_strOnOffCounter;
    std::string m_strOnTimeCounter;
    std::string m_strTemperature;
    std::string m_strScannerState;
    std::string m_strTimestamp;
    std::string m_strUserString;
    std::string m_strSignalEnable;
    std::string m_strSignalContentZ;
    std::string m_strSignalContentStrength;
    std::string m_strSignalContentWidth;
    std::string m_strSignalContentReserved;
    std::string m_strAcquisitionLineTime;
    std::string m_strCameraRunning;
    std::string m_strHeartBeat;
    std::string m_strSocketConnectionTimeout;
    std::string m_strTriggerSource;
    std::string m_strTriggerAmountProfilesY;
    std::string m_strAmountProfilesY;
    std::string m_strTriggerEncoderStep;
    std::string m_strTriggerDelay;
    std::string m_strExposureTime;
    std::string m_strLaserActive;
    std::string m_strLaserPWM;
    std::string m_strLaserPWMDisableMode;
    std::string m_strOperatingMode;
    std::string m_strCameraMode;
    std::string m_strROI1WidthX;
    std::string m_strROI1OffsetX;
    std::string m_strROI1StepX;
    std::string m_strROI1StepZ;
    std::string m_strROI1HeightZ;
    std::string m_strROI1OffsetZ;
    /* Nothing in the struct ties this text to the ROI1 members above: assigning one of them leaves
       this one as it was until it is assigned too. */
    std::string m_strROI1_mm;
    std::string m_strROI1Z_mm;
    std::string m_strSyncOut;
    std::string m_strSyncOutDelay;
    std::string m_strSignalWidthMin;
    std::string m_strSignalWidthMax;
    std::string m_strSignalStrengthMin;
    std::string m_strSignalSelection;
    std::string m_strEncoderTriggerFunction;
    std::string m_strEncoderCountDirection;
    /* The fourteen members from here repeat for EA2, EA3 and EA4 with the same suffixes in the
       same order. They are separate members and not an array, so code that picks a block by number
       must name each member, and an entry common to all four has to be added four times. */
    std::string m_strEA1Function;
    std::string m_strEA1FunctionLaserOff;
    std::string m_strEA1FunctionProfileEnable;
    std::string m_strEA1FunctionResetCounter;
    std::string m_strEA1InputFunction;
    std::string m_strEA1InputLoad;
    std::string m_strEA1Output;
    std::string m_strEA1OutputFunction;
    std::string m_strEA1ResetCounterRepeat;
    std::string m_strEA1ResetCounterSignaledge;
    std::string m_strEA1ResetCounterBaseTimeCounter;
    std::string m_strEA1ResetCounterPictureCounter;
    std::string m_strEA1ResetCounterEncoderHTL;
    std::string m_strEA1ResetCounterEncoderTTLRS422;
    std::string m_strEA2Function;
    std::string m_strEA2FunctionLaserOff;
    std::string m_strEA2FunctionProfileEnable;
    std::string m_strEA2FunctionResetCounter;
    std::string m_strEA2InputFunction;
    std::string m_strEA2InputLoad;
    std::string m_strEA2Output;
    std::string m_strEA2OutputFunction;
    std::string m_strEA2ResetCounterRepeat;
    std::string m_strEA2ResetCounterSignaledge;
    std::string m_strEA2ResetCounterBaseTimeCounter;
    std::string m_strEA2ResetCounterPictureCounter;
    std::string m_strEA2ResetCounterEncoderHTL;
    std::string m_strEA2ResetCounterEncoderTTLRS422;
    std::string m_strEA3Function;
    std::string m_strEA3FunctionLaserOff;
    std::string m_strEA3FunctionProfileEnable;
    std::string m_strEA3FunctionResetCounter;
    std::string m_strEA3InputFunction;
    std::string m_strEA3InputLoad;
    std::string m_strEA3Output;
    std::string m_strEA3OutputFunction;
    std::string m_strEA3ResetCounterRepeat;
    std::string m_strEA3ResetCounterSignaledge;
    std::string m_strEA3ResetCounterBaseTimeCounter;
    std::string m_strEA3ResetCounterPictureCounter;
    std::string m_strEA3ResetCounterEncoderHTL;
    std::string m_strEA3ResetCounterEncoderTTLRS422;
    std::string m_strEA4Function;
    std::string m_strEA4FunctionLaserOff;
    std::string m_strEA4FunctionProfileEnable;
    std::string m_strEA4FunctionResetCounter;
    std::string m_strEA4InputFunction;
    std::string m_strEA4InputLoad;
    std::string m_strEA4Output;
    std::string m_strEA4OutputFunction;
    std::string m_strEA4ResetCounterRepeat;
    std::string m_strEA4ResetCounterSignaledge;
    std::string m_strEA4ResetCounterBaseTimeCounter;
    std::string m_strEA4ResetCounterPictureCounter;
    std::string m_strEA4ResetCounterEncoderHTL;
    std::string m_strEA4ResetCounterEncoderTTLRS422;
};
