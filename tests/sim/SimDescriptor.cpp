/*
 * Turns the sensor's settings, a map from name to text, into the two replies a host can read: an
 * XML descriptor and a plain settings text. DefaultSettings fills the map from identity, map and
 * table. BuildDescriptorXml places each known setting in a tree of nodes by its path, gathers the
 * remaining ones under settings:other, and renders the tree in one pass at the end. Nothing is
 * kept between calls, so a reply shows exactly the settings passed in.
 */
#include "tests/sim/SimDescriptor.h"

#include <cstdio>
#include <vector>

namespace PovixSim {

namespace {

// Used by both tables below. In kPaths the two texts are complete; in kUserIoPaths they are only
// the tail, and BuildDescriptorXml puts the line number, the path in front and ":current" behind.
struct PathEntry
{
    const char *name;   // setting name (command name without "Set")
    const char *path;   // element path below <device>, ':'-separated
};

// Sensor facts and settings at the element paths the host reads them from.
const PathEntry kPaths[] = {
    {"OrderNumber", "general:ordernumber"},
    {"ProductVersion", "general:productversion"},
    {"Producer", "general:producer"},
    {"HardwareVersion", "general:hardwareversion:general"},
    {"FirmwareVersion", "general:firmwareversion:general"},
    {"SerialNumber", "general:serialnumber"},
    {"MAC", "general:mac"},
    {"WorkingRangeZStart", "general:workingrange_z_start"},
    {"MeasuringRangeZ", "general:measuringrange_z"},
    {"FieldWidthXStart", "general:fieldwidth_x_start"},
    {"FieldWidthXEnd", "general:fieldwidth_x_end"},
    {"PixelXMax", "general:pixel_x_max"},
    {"PixelZMax", "general:pixel_z_max"},
    {"LinInfo", "general:lininfo"},
    {"MaxFps", "general:maxfps"},
    {"EncoderHTL", "general:encoder_htl"},
    {"EncoderTTL", "general:encoder_ttl_rs422"},
    {"OnOffCounter", "general:onoffcounter"},
    {"OnTimeCounter", "general:ontimecounter"},
    {"Temperature", "general:temperatur"},
    {"ScannerState", "general:scannerstatus"},
    {"Timestamp", "general:timestamp"},
    {"EA1State", "general:usrio:ea1:state"},
    {"EA2State", "general:usrio:ea2:state"},
    {"EA3State", "general:usrio:ea3:state"},
    {"EA4State", "general:usrio:ea4:state"},
    {"UserString", "settings:userstring:current"},
    {"SignalEnable", "settings:protocol:profile:signal:enable:current"},
    {"SignalContentZ", "settings:protocol:profile:signal:content:z:current"},
    {"SignalContentStrength", "settings:protocol:profile:signal:content:strength:current"},
    {"SignalContentWidth", "settings:protocol:profile:signal:content:width:current"},
    {"SignalContentReserved", "settings:protocol:profile:signal:content:reserved:current"},
    {"AcquisitionLineTime", "settings:acquisitionlinetime:current"},
    {"CameraRunning", "settings:camerarunning:current"},
    {"HeartBeat", "settings:heartbeat:current"},
    {"SocketConnectionTimeout", "settings:socketconnectiontimeout:current"},
    {"TriggerSource", "settings:triggersource:current"},
    {"TriggerAmountProfilesY", "settings:triggeramountprofilesy:current"},
    {"AmountProfilesY", "settings:amountprofilesy:current"},
    {"TriggerEncoderStep", "settings:triggerencoderstep:current"},
    {"TriggerDelay", "settings:triggerdelay:current"},
    {"ExposureTime", "settings:exposuretime:current"},
    {"LaserActive", "settings:laseractive:current"},
    {"LaserPWM", "settings:laserpwm:current"},
    {"LaserPWMDisableMode", "settings:laserpwmdisablemode:current"},
    {"OperatingMode", "settings:operatingmode:current"},
    {"CameraMode", "settings:cameramode:current"},
    {"ROI1WidthX", "settings:roi:x1:width:current"},
    {"ROI1OffsetX", "settings:roi:x1:offset:current"},
    {"ROI1StepX", "settings:roi:x1:step:current"},
    {"ROI1StepZ", "settings:roi:z1:step:current"},
    {"ROI1HeightZ", "settings:roi:z1:height:current"},
    {"ROI1OffsetZ", "settings:roi:z1:offset:current"},
    {"SyncOut", "settings:syncout:current"},
    {"SyncOutDelay", "settings:syncoutdelay:current"},
    {"SignalWidthMin", "settings:signalwidthmin:current"},
    {"SignalWidthMax", "settings:signalwidthmax:current"},
    {"SignalStrengthMin", "settings:signalstrengthmin:current"},
    {"SignalSelection", "settings:signalselection:current"},
    {"EncoderTriggerFunction", "settings:encoder:triggerfunction:current"},
    {"EncoderCountDirection", "settings:encoder:countdirection:current"},
};

// The per-line settings of user IO n, as "EA<n><suffix>" at usrio:ea<n>:<path>.
const PathEntry kUserIoPaths[] = {
    {"Function", "function"},
    {"FunctionLaserOff", "functionlaseroff"},
    {"FunctionProfileEnable", "functionprofileenable"},
    {"FunctionResetCounter", "functionresetcounter"},
    {"InputFunction", "inputfunction"},
    {"InputLoad", "inputfunctionload"},
    {"Output", "output"},
    {"OutputFunction", "outputfunction"},
    {"ResetCounterRepeat", "resetcounter:repeat"},
    {"ResetCounterSignaledge", "resetcounter:signaledge"},
    {"ResetCounterBaseTimeCounter", "resetcounter:basetimecounter"},
    {"ResetCounterPictureCounter", "resetcounter:picturecounter"},
    {"ResetCounterEncoderHTL", "resetcounter:encoder_htl"},
    {"ResetCounterEncoderTTLRS422", "resetcounter:encoder_ttl_rs422"},
};

// One XML element. It owns its children by value and keeps them in the order they were first
// inserted, which is the order they are written in.
struct Node
{
    std::string name;
    std::string text;
    std::vector<Node> children;

    // Finds the child of that name or adds it, which is how paths with a common beginning share
    // elements: general:mac and general:producer end up in one general element. The returned
    // reference holds only until another child is added to this same node, since the vector may
    // then move its elements.
    Node &Child(const std::string &childName)
    {
        for (Node &c : children)
            if (c.name == childName)
                return c;
        children.push_back(Node{childName, {}, {}});
        return children.back();
    }
};

// Walks down the path from root, adding the elements that are not there yet, and sets the text of
// the last one. Inserting at the same path again replaces the text.
void Insert(Node &root, const std::string &path, const std::string &value)
{
    Node *node = &root;
    size_t start = 0;
    // For general:usrio:ea1:state the parts start at 0, 8, 14 and 18. The last part has no colon
    // after it, so end becomes the size, 23, and start becomes 24, which ends the loop.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        // Only the children of the node being left can move here, and the walk goes on from the
        // new reference, so the pointer stays valid.
        node = &node->Child(path.substr(start, end - start));
        start = end + 1;
    }
    node->text = value;
}

// Appends text with the three characters replaced that could be read as markup between tags.
// Quotes can stay, as values are written as element text and not as attributes. Each input
// character is handled once, so the ampersand of an added entity is not escaped again.
void Escape(std::string &out, const std::string &text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
}

// Appends the element, with its own text before its children, by calling itself for each child.
// Only the text is escaped; names must already be fit for a tag, which the fixed tables and
// IsIdentifier see to.
void Render(std::string &out, const Node &node)
{
    out += "<" + node.name + ">";
    Escape(out, node.text);
    for (const Node &c : node.children)
        Render(out, c);
    out += "</" + node.name + ">";
}

// Decides whether a setting name can serve as an element name: ASCII letters, digits and
// underscores, with no digit first. So "_x1" passes, while "2nd", "a b" and the empty name do not.
bool IsIdentifier(const std::string &name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return !(name[0] >= '0' && name[0] <= '9');
}

// Millimetres as the descriptor writes them: six significant digits, so that the float the
// map's arithmetic leaves (102.39999999999999) reads as the number meant (102.4).
std::string Millimetres(double value)
{
    char text[32];
    // The %g form also drops trailing zeros, so 80.0 becomes "80". From a million upwards it
    // changes to an exponent: 1234567 would read "1.23457e+06". The longest result is far shorter
    // than the buffer.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

std::map<std::string, std::string> DefaultSettings(const SensorIdentity &identity, const AffineMap &map,
                                                   const TableLayout &table)
{
    // The field is computed from the same map and table the sensor uses, so the descriptor cannot
    // state other ranges than the table yields. The start and the end of the field width receive
    // the same number.
    const StatedRanges ranges = RangesOf(map, table);
    std::map<std::string, std::string> s = {
        {"OrderNumber", identity.articleNumber}, {"ProductVersion", "1"}, {"Producer", identity.producer},
        {"HardwareVersion", "1.0"}, {"FirmwareVersion", "2.0.0"}, {"SerialNumber", identity.serialNumber},
        {"MAC", identity.macAddress}, {"WorkingRangeZStart", Millimetres(ranges.zStart)},
        {"MeasuringRangeZ", Millimetres(ranges.zRange)}, {"FieldWidthXStart", Millimetres(ranges.fieldWidthX)},
        {"FieldWidthXEnd", Millimetres(ranges.fieldWidthX)}, {"PixelXMax", std::to_string(table.widthX)},
        {"PixelZMax", std::to_string(table.widthZ)}, {"LinInfo", "1"}, {"MaxFps", "1000"}, {"EncoderHTL", "0"},
        {"EncoderTTL", "0"}, {"OnOffCounter", "1"}, {"OnTimeCounter", "1"}, {"Temperature", "42"},
        {"ScannerState", "0"}, {"Timestamp", "0"}, {"EA1State", "0"}, {"EA2State", "0"}, {"EA3State", "0"},
        {"EA4State", "0"}, {"UserString", identity.userString}, {"SignalEnable", "1"},
        {"SignalContentZ", "1"}, {"SignalContentStrength", "1"}, {"SignalContentWidth", "1"},
        {"SignalContentReserved", "0"}, {"AcquisitionLineTime", "5714"}, {"CameraRunning", "0"},
        {"HeartBeat", "0"}, {"SocketConnectionTimeout", "0"}, {"TriggerSource", "0"},
        {"TriggerAmountProfilesY", "-1"}, {"AmountProfilesY", "1"}, {"TriggerEncoderStep", "1"},
        {"TriggerDelay", "0"}, {"ExposureTime", "100"}, {"LaserActive", "1"}, {"LaserPWM", "100"},
        {"LaserPWMDisableMode", "0"}, {"OperatingMode", "0"}, {"CameraMode", "0"},
        {"ROI1WidthX", "2048"}, {"ROI1OffsetX", "0"}, {"ROI1StepX", "0"}, {"ROI1StepZ", "0"},
        {"ROI1HeightZ", "1024"}, {"ROI1OffsetZ", "0"}, {"SyncOut", "0"}, {"SyncOutDelay", "0"},
        {"SignalWidthMin", "1"}, {"SignalWidthMax", "63"}, {"SignalStrengthMin", "10"},
        {"SignalSelection", "0"}, {"EncoderTriggerFunction", "0"}, {"EncoderCountDirection", "0"},
    };
    // Adds 14 settings for each of the four lines, 56 in all, from EA1Function to
    // EA4ResetCounterEncoderTTLRS422. The EA1State to EA4State entries above are separate, as no
    // suffix in the table is "State".
    for (int n = 1; n <= 4; ++n)
        for (const PathEntry &e : kUserIoPaths)
            s["EA" + std::to_string(n) + e.name] = "0";
    return s;
}

std::map<std::string, std::string> DefaultSettings()
{
    return DefaultSettings(SensorIdentity(), AffineMap(), TableLayout());
}

std::string BuildDescriptorXml(const std::map<std::string, std::string> &settings, bool expert)
{
    Node root{"device", {}, {}};
    // A working copy from which each placed setting is removed. What is left after both tables are
    // the settings without a fixed path.
    std::map<std::string, std::string> rest = settings;
    // The order of the table, not of the map, sets the order of the elements. A setting missing
    // from the map gives no element at all, rather than an empty one.
    for (const PathEntry &e : kPaths) {
        auto it = rest.find(e.name);
        if (it != rest.end()) {
            Insert(root, e.path, it->second);
            rest.erase(it);
        }
    }
    for (int n = 1; n <= 4; ++n) {
        for (const PathEntry &e : kUserIoPaths) {
            auto it = rest.find("EA" + std::to_string(n) + e.name);
            if (it != rest.end()) {
                // For example, EA2InputLoad goes to settings:usrio:ea2:inputfunctionload:current.
                Insert(root, "settings:usrio:ea" + std::to_string(n) + ":" + e.path + ":current", it->second);
                rest.erase(it);
            }
        }
    }
    // The leftovers appear sorted by name, because the map is sorted. A name that could not be a
    // tag is left out of the descriptor, though BuildSettingsText still lists it.
    for (const auto &kv : rest)
        if (IsIdentifier(kv.first))
            Insert(root, "settings:other:" + kv.first + ":current", kv.second);
    // Added after the settings, so it becomes the last child of the general element they have
    // already created.
    if (expert)
        Insert(root, "general:descriptor", "expert");
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    Render(out, root);
    return out;
}

// Only the heading depends on n; the lines are the same for every number. The names come in the
// map's byte order, with capitals before small letters, and the values are written without
// escaping.
std::string BuildSettingsText(const std::map<std::string, std::string> &settings, int n)
{
    std::string out = "[settings" + std::to_string(n) + "]\r\n";
    for (const auto &kv : settings)
        out += kv.first + "=" + kv.second + "\r\n";
    return out;
}

}  // namespace PovixSim
