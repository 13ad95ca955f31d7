#pragma once

// Points the SDK's logging configuration at a folder of its own while a
// connection is made (the connection keeps its files), and reads the
// connection's log from there.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class ConnectionLog
{
public:
    ConnectionLog()
    {
        char pattern[] = "/tmp/sdk-connection-log-XXXXXX";
        root = mkdtemp(pattern);
        const char *oldTmp = getenv("TMPDIR");
        hadTmp = oldTmp != nullptr;
        savedTmp = oldTmp ? oldTmp : "";
        setenv("TMPDIR", root.c_str(), 1);
        const std::string sdkFolder = root + "/tarvik/povix3d_sdk";
        std::filesystem::create_directories(sdkFolder);
        std::ofstream(sdkFolder + "/log_config.txt") << "activate_log=1\nsink_type=1\nfile_path=\"" << root << "\"\n";
    }
    // Back to the process's own configuration (call once the connection exists).
    void Restore()
    {
        if (hadTmp)
            setenv("TMPDIR", savedTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    ~ConnectionLog()
    {
        Restore();
        std::filesystem::remove_all(root);
    }
    // The log of the connections to the sensor at \a sensorIp.
    std::string Text(std::string sensorIp = "127.0.0.1") const
    {
        std::replace(sensorIp.begin(), sensorIp.end(), '.', '_');
        std::ifstream in(root + "/Povix3dLog_" + sensorIp + ".txt", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string root;
    std::string savedTmp;
    bool hadTmp = false;
};
