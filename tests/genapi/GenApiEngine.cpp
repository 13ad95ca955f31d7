/*
 * Evaluates a GenICam document with aravis and routes its register accesses through two port
 * callbacks. Load creates a GObject device pointing back at the engine and builds the document on
 * it. The typed getters and setters find a node by name and let aravis evaluate it; the resulting
 * memory accesses arrive in PortReadFromEngine and PortWriteFromEngine, which log them. Errors
 * travel as text, empty meaning success, while the shorthand readers such as Integer turn them
 * into test failures. Chunk data comes from a buffer attached to the document instead of the port.
 */
#include "tests/genapi/GenApiEngine.h"

#include <arv.h>

#include <cstring>

#include <gtest/gtest.h>

#include "core/GenTLPort.h"

using GenTLCore::Testing::GenApiEngine;

namespace {

/*
 * The device aravis talks to: an ArvDevice whose memory accesses go to the engine's port
 * callbacks, and whose GenICam document is the engine's. It makes no stream.
 */
struct PovixPortDevice {
    // Must stay the first member: GObject code uses a pointer to this struct as an ArvDevice
    // pointer, and EngineOf casts it back.
    ArvDevice parent;
    // Not owned. The hooks dereference it unchecked, so it has to be set before aravis uses the
    // device.
    GenApiEngine *engine;
};

struct PovixPortDeviceClass {
    ArvDeviceClass parentClass;
};

// Defines povix_port_device_get_type and calls the init and class_init functions below by this
// name prefix, so all of them have to be renamed together.
G_DEFINE_TYPE(PovixPortDevice, povix_port_device, ARV_TYPE_DEVICE)

GenApiEngine *EngineOf(ArvDevice *device)
{
    return reinterpret_cast<PovixPortDevice *>(device)->engine;
}

gboolean ReadMemory(ArvDevice *device, guint64 address, guint32 size, void *buffer, GError **error)
{
    const int32_t result = EngineOf(device)->PortReadFromEngine(address, buffer, size);
    if (result == 0)
        return TRUE;
    // Every failed read carries the same aravis domain and code; the port's own code survives only
    // in the message text.
    g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR,
                "port read of %u bytes at 0x%llx failed with code %d", size, static_cast<unsigned long long>(address),
                result);
    return FALSE;
}

gboolean WriteMemory(ArvDevice *device, guint64 address, guint32 size, void *buffer, GError **error)
{
    const int32_t result = EngineOf(device)->PortWriteFromEngine(address, buffer, size);
    if (result == 0)
        return TRUE;
    g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR,
                "port write of %u bytes at 0x%llx failed with code %d", size, static_cast<unsigned long long>(address),
                result);
    return FALSE;
}

// 32-bit register accesses are 4-byte memory accesses in the port's (host) byte order.
gboolean ReadRegister(ArvDevice *device, guint64 address, guint32 *value, GError **error)
{
    return ReadMemory(device, address, 4, value, error);
}

gboolean WriteRegister(ArvDevice *device, guint64 address, guint32 value, GError **error)
{
    return WriteMemory(device, address, 4, &value, error);
}

ArvGc *GetGenicam(ArvDevice *device)
{
    return EngineOf(device)->Genicam();
}

// Hands out a pointer and a length, not a copy, so the text has to outlive the call.
const char *GetGenicamXml(ArvDevice *device, size_t *size)
{
    const std::string &xml = EngineOf(device)->Xml();
    *size = xml.size();
    return xml.c_str();
}

void povix_port_device_init(PovixPortDevice *self)
{
    // Load fills this in once g_object_new has returned, because the constructor call passes no
    // engine.
    self->engine = nullptr;
}

// Runs once for the type, before its first instance exists. The slots not set here keep what
// ArvDevice put in them.
void povix_port_device_class_init(PovixPortDeviceClass *klass)
{
    ArvDeviceClass *deviceClass = ARV_DEVICE_CLASS(klass);
    deviceClass->read_memory = ReadMemory;
    deviceClass->write_memory = WriteMemory;
    deviceClass->read_register = ReadRegister;
    deviceClass->write_register = WriteRegister;
    deviceClass->get_genicam = GetGenicam;
    deviceClass->get_genicam_xml = GetGenicamXml;
}

// Takes the error's message and frees the error.
std::string Message(GError *error)
{
    // Callers read an empty string as success, so this is the only case that may return one.
    if (error == nullptr)
        return {};
    // An error without text still gets a non-empty message, or it would pass for success. The text
    // is copied before the error that owns it is freed.
    std::string text = error->message != nullptr && error->message[0] != '\0' ? error->message : "unknown error";
    g_error_free(error);
    return text;
}

std::string NoNode(const std::string &name, const char *kind)
{
    // Used both for an unknown name and for a node of another type: ("Width", "integer") gives "no
    // integer node Width".
    return "no " + std::string(kind) + " node " + name;
}

} // namespace

namespace GenTLCore {
namespace Testing {

GenApiEngine::GenApiEngine(const std::string &xml, PortRead read, PortWrite write)
    : xml(xml), read(std::move(read)), write(std::move(write))
{
    // A document that does not load throws nothing here; the reason is left in loadError and
    // loaded is not set.
    Load();
}

// Both callbacks hold the port by reference, so the port must outlive the engine.
GenApiEngine::GenApiEngine(const std::string &xml, GenTLPort &port)
    : xml(xml),
      read([&port](uint64_t address, void *buffer, size_t size) {
          // ReadPort takes the size by pointer, so it gets a local copy to work on; success is
          // judged by the return code alone.
          size_t n = size;
          return static_cast<int32_t>(port.ReadPort(address, buffer, &n));
      }),
      write([&port](uint64_t address, const void *buffer, size_t size) {
          size_t n = size;
          return static_cast<int32_t>(port.WritePort(address, buffer, &n));
      })
{
    Load();
}

GenApiEngine::~GenApiEngine()
{
    // Released in the reverse order of dependence: the chunk buffer, then the document it is
    // attached to, then the device the document was built on. The document is null when aravis
    // could not build one.
    DetachChunkData();
    if (genicam != nullptr)
        g_object_unref(genicam);
    if (device != nullptr)
        g_object_unref(device);
}

void GenApiEngine::Load()
{
    device = ARV_DEVICE(g_object_new(povix_port_device_get_type(), nullptr));
    // Set before the document is built, since every device hook reaches the engine through this
    // pointer. It stores the address of this object, so the engine must stay where it is while the
    // device lives.
    reinterpret_cast<PovixPortDevice *>(device)->engine = this;
    genicam = arv_gc_new(device, xml.data(), xml.size());
    if (genicam == nullptr) {
        loadError = "aravis built no document";
        return;
    }
    // Getting a document object back is not enough: the root element must exist and be named
    // RegisterDescription. On failure genicam stays set, and the destructor still releases it.
    ArvDomElement *root = arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(genicam));
    if (root == nullptr || std::strcmp(arv_dom_node_get_node_name(ARV_DOM_NODE(root)), "RegisterDescription") != 0) {
        loadError = "aravis found no RegisterDescription root";
        return;
    }
    // Without the cache, repeated reads go to the port again, so they see its current contents and
    // show up in accesses.
    arv_gc_set_register_cache_policy(genicam, ARV_REGISTER_CACHE_POLICY_DISABLE);
    // With range and access checks on, aravis answers an out-of-range value or a forbidden access
    // with an error, which the getters and setters return as text.
    arv_gc_set_range_check_policy(genicam, ARV_RANGE_CHECK_POLICY_ENABLE);
    arv_gc_set_access_check_policy(genicam, ARV_ACCESS_CHECK_POLICY_ENABLE);
    loaded = true;
}

namespace {

// aravis 0.8.26's private record of a buffer. Only read or written after every field used
// was confirmed through a public getter (ArvBufferMirror::Matches).
struct ArvBufferPrivateMirror {
    // The order and types of these fields are the layout itself. Removing or reordering one, even
    // one that is not used here, shifts the offsets of those after it.
    size_t allocated_size;
    gboolean is_preallocated;
    unsigned char *data;
    void *user_data;
    GDestroyNotify user_data_destroy_func;
    ArvBufferStatus status;
    size_t received_size;
    ArvBufferPayloadType payload_type;
    gboolean has_chunks;
    guint32 chunk_endianness;
    guint64 frame_id;
};

struct ArvBufferMirror {
    // The private pointer is expected directly behind the GObject header.
    GObject object;
    ArvBufferPrivateMirror *priv;
};

// Only the address matters: it is a recognisable user data value to look for in the mirrored
// record. The integer itself is never read.
int kMirrorUserData;

// The layout holds when the values given to the constructor sit where the mirror puts them
// and each field written through the mirror comes back from aravis' getter.
std::string MarkAsChunkBuffer(ArvBuffer *buffer, void *data, size_t size)
{
    ArvBufferPrivateMirror *p = reinterpret_cast<ArvBufferMirror *>(buffer)->priv;
    // These fields are only read, and nothing is written through the mirror until they match. The
    // null test comes first because the others dereference p.
    if (p == nullptr || p->data != data || p->allocated_size != size || !p->is_preallocated ||
        p->user_data != &kMirrorUserData || arv_buffer_get_user_data(buffer) != &kMirrorUserData)
        return "aravis' buffer record differs from the 0.8.26 layout (construction fields)";
    // The value has eight different bytes, so a field read at a shifted offset would not compare
    // equal. As the last mirrored field, it also confirms the combined size of those before it.
    arv_buffer_set_frame_id(buffer, 0x1122334455667788ull);
    if (p->frame_id != 0x1122334455667788ull)
        return "aravis' buffer record differs from the 0.8.26 layout (frame id)";
    // Makes the record look like a completely received chunk payload: success, all bytes arrived,
    // chunks present, little endian. For a 64-byte block received_size becomes 64, which the
    // getter below must return.
    p->status = ARV_BUFFER_STATUS_SUCCESS;
    p->payload_type = ARV_BUFFER_PAYLOAD_TYPE_CHUNK_DATA;
    p->received_size = size;
    p->has_chunks = TRUE;
    p->chunk_endianness = G_LITTLE_ENDIAN;
    size_t received = 0;
    arv_buffer_get_data(buffer, &received);
    if (arv_buffer_get_status(buffer) != ARV_BUFFER_STATUS_SUCCESS ||
        arv_buffer_get_payload_type(buffer) != ARV_BUFFER_PAYLOAD_TYPE_CHUNK_DATA || received != size ||
        !arv_buffer_has_chunks(buffer))
        return "aravis' buffer record differs from the 0.8.26 layout (status, payload, size, chunk flag)";
    return {};
}

} // namespace

// Needs a built document, as genicam is passed on unchecked. The caller keeps ownership of the
// memory, which must stay valid until the data is detached or replaced.
std::string GenApiEngine::AttachChunkData(const void *data, size_t size)
{
    // The old data goes first, so after a failed attach the engine holds no chunk buffer at all.
    DetachChunkData();
    // aravis only reads a preallocated buffer's bytes; it never writes or frees them.
    void *bytes = const_cast<void *>(data);
    // The last argument is the destroy function for the user data; the marker is static, so there
    // is nothing to free.
    ArvBuffer *buffer = arv_buffer_new_full(size, bytes, &kMirrorUserData, nullptr);
    const std::string error = MarkAsChunkBuffer(buffer, bytes, size);
    if (!error.empty()) {
        // The document has not seen this buffer yet, so dropping the reference is all the cleanup
        // needed.
        g_object_unref(buffer);
        return error;
    }
    // Keeps the reference from the constructor; it is what holds the buffer alive while the
    // document uses it.
    chunkBuffer = buffer;
    arv_gc_set_buffer(genicam, buffer);
    return {};
}

void GenApiEngine::DetachChunkData()
{
    if (chunkBuffer == nullptr)
        return;
    // aravis holds the buffer weakly: releasing it detaches it from the document.
    g_object_unref(chunkBuffer);
    // Cleared so that a second detach, or the destructor after one, does nothing.
    chunkBuffer = nullptr;
}

void GenApiEngine::EnableRegisterCache(bool on)
{
    // With the cache on, aravis may answer a repeated read itself, and then no entry is added to
    // accesses.
    arv_gc_set_register_cache_policy(genicam, on ? ARV_REGISTER_CACHE_POLICY_ENABLE : ARV_REGISTER_CACHE_POLICY_DISABLE);
}

int32_t GenApiEngine::PortReadFromEngine(uint64_t address, void *buffer, size_t size)
{
    const int32_t result = read(address, buffer, size);
    // Logged after the callback so that the entry can hold its result; failed accesses are logged
    // as well. The first field is false for a read and true for a write.
    accesses.push_back({false, address, size, result});
    return result;
}

int32_t GenApiEngine::PortWriteFromEngine(uint64_t address, const void *buffer, size_t size)
{
    const int32_t result = write(address, buffer, size);
    accesses.push_back({true, address, size, result});
    return result;
}

namespace {

ArvGcNode *Node(ArvGc *genicam, const std::string &name)
{
    // Null stands for a missing document as well as an unknown name, so callers need a single
    // check.
    return genicam != nullptr ? arv_gc_get_node(genicam, name.c_str()) : nullptr;
}

} // namespace

std::string GenApiEngine::GetInteger(const std::string &name, int64_t &value)
{
    ArvGcNode *node = Node(genicam, name);
    // The macro tests for the integer interface, not for one class, so several node kinds pass.
    // When it fails, value is left untouched.
    if (node == nullptr || !ARV_IS_GC_INTEGER(node))
        return NoNode(name, "integer");
    GError *error = nullptr;
    // Assigned even when evaluation fails, so value is meaningful only if the returned text is
    // empty. The other typed getters work the same way.
    value = arv_gc_integer_get_value(ARV_GC_INTEGER(node), &error);
    return Message(error);
}

std::string GenApiEngine::SetInteger(const std::string &name, int64_t value)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_INTEGER(node))
        return NoNode(name, "integer");
    GError *error = nullptr;
    // The checks switched on in Load apply here, so a refused value comes back as error text.
    arv_gc_integer_set_value(ARV_GC_INTEGER(node), value, &error);
    return Message(error);
}

std::string GenApiEngine::GetFloat(const std::string &name, double &value)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_FLOAT(node))
        return NoNode(name, "float");
    GError *error = nullptr;
    value = arv_gc_float_get_value(ARV_GC_FLOAT(node), &error);
    return Message(error);
}

std::string GenApiEngine::SetFloat(const std::string &name, double value)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_FLOAT(node))
        return NoNode(name, "float");
    GError *error = nullptr;
    arv_gc_float_set_value(ARV_GC_FLOAT(node), value, &error);
    return Message(error);
}

std::string GenApiEngine::GetBoolean(const std::string &name, bool &value)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_BOOLEAN(node))
        return NoNode(name, "boolean");
    GError *error = nullptr;
    value = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), &error) != FALSE;
    return Message(error);
}

std::string GenApiEngine::SetBoolean(const std::string &name, bool value)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_BOOLEAN(node))
        return NoNode(name, "boolean");
    GError *error = nullptr;
    arv_gc_boolean_set_value(ARV_GC_BOOLEAN(node), value ? TRUE : FALSE, &error);
    return Message(error);
}

std::string GenApiEngine::GetString(const std::string &name, std::string &value)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_STRING(node))
        return NoNode(name, "string");
    GError *error = nullptr;
    const char *text = arv_gc_string_get_value(ARV_GC_STRING(node), &error);
    // A null pointer cannot be assigned to a std::string, so it becomes an empty value, with the
    // reason in the returned text if aravis gave one.
    value = text != nullptr ? text : "";
    return Message(error);
}

std::string GenApiEngine::SetString(const std::string &name, const std::string &value)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_STRING(node))
        return NoNode(name, "string");
    GError *error = nullptr;
    arv_gc_string_set_value(ARV_GC_STRING(node), value.c_str(), &error);
    return Message(error);
}

std::string GenApiEngine::GetEnumeration(const std::string &name, std::string &entry)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_ENUMERATION(node))
        return NoNode(name, "enumeration");
    GError *error = nullptr;
    const char *text = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), &error);
    entry = text != nullptr ? text : "";
    return Message(error);
}

std::string GenApiEngine::SetEnumeration(const std::string &name, const std::string &entry)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_ENUMERATION(node))
        return NoNode(name, "enumeration");
    GError *error = nullptr;
    arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(node), entry.c_str(), &error);
    return Message(error);
}

std::string GenApiEngine::GetEnumerationValue(const std::string &name, int64_t &value)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_ENUMERATION(node))
        return NoNode(name, "enumeration");
    GError *error = nullptr;
    // Gives the number behind the current entry, where GetEnumeration gives its name.
    value = arv_gc_enumeration_get_int_value(ARV_GC_ENUMERATION(node), &error);
    return Message(error);
}

std::string GenApiEngine::Execute(const std::string &name)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_COMMAND(node))
        return NoNode(name, "command");
    GError *error = nullptr;
    // Starts the command without polling for its completion.
    arv_gc_command_execute(ARV_GC_COMMAND(node), &error);
    return Message(error);
}

std::string GenApiEngine::GetRegister(const std::string &name, std::vector<uint8_t> &bytes)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_REGISTER(node))
        return NoNode(name, "register");
    GError *error = nullptr;
    // The length can depend on other nodes and fail by itself; bytes is then left as it was.
    const guint64 length = arv_gc_register_get_length(ARV_GC_REGISTER(node), &error);
    if (error != nullptr)
        return Message(error);
    // aravis fills memory it is given, so the vector is sized first: a length of 4 makes four zero
    // bytes to overwrite. If the read fails, the vector keeps this size.
    bytes.assign(length, 0);
    arv_gc_register_get(ARV_GC_REGISTER(node), bytes.data(), length, &error);
    return Message(error);
}

std::string GenApiEngine::GetIntegerBounds(const std::string &name, int64_t &min, int64_t &max)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_INTEGER(node))
        return NoNode(name, "integer");
    GError *error = nullptr;
    min = arv_gc_integer_get_min(ARV_GC_INTEGER(node), &error);
    // GLib expects an empty error for each new call, so after a failed minimum the maximum is not
    // asked for and max stays untouched.
    if (error == nullptr)
        max = arv_gc_integer_get_max(ARV_GC_INTEGER(node), &error);
    return Message(error);
}

std::string GenApiEngine::GetFloatBounds(const std::string &name, double &min, double &max)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_FLOAT(node))
        return NoNode(name, "float");
    GError *error = nullptr;
    min = arv_gc_float_get_min(ARV_GC_FLOAT(node), &error);
    // Skipped after an error for the same reason as in GetIntegerBounds.
    if (error == nullptr)
        max = arv_gc_float_get_max(ARV_GC_FLOAT(node), &error);
    return Message(error);
}

// ADD_FAILURE marks the test as failed but lets it run on, so callers still get a value: the
// initial 0 if there is no such integer node.
int64_t GenApiEngine::Integer(const std::string &name)
{
    int64_t value = 0;
    const std::string error = GetInteger(name, value);
    if (!error.empty())
        ADD_FAILURE() << name << ": " << error;
    return value;
}

double GenApiEngine::Float(const std::string &name)
{
    double value = 0;
    const std::string error = GetFloat(name, value);
    if (!error.empty())
        ADD_FAILURE() << name << ": " << error;
    return value;
}

bool GenApiEngine::Boolean(const std::string &name)
{
    bool value = false;
    const std::string error = GetBoolean(name, value);
    if (!error.empty())
        ADD_FAILURE() << name << ": " << error;
    return value;
}

std::string GenApiEngine::String(const std::string &name)
{
    std::string value;
    const std::string error = GetString(name, value);
    if (!error.empty())
        ADD_FAILURE() << name << ": " << error;
    return value;
}

std::string GenApiEngine::Enumeration(const std::string &name)
{
    std::string value;
    const std::string error = GetEnumeration(name, value);
    if (!error.empty())
        ADD_FAILURE() << name << ": " << error;
    return value;
}

bool GenApiEngine::Exists(const std::string &name)
{
    // Looks the name up without evaluating anything, so a node of any type counts, implemented or
    // not.
    return Node(genicam, name) != nullptr;
}

bool GenApiEngine::IsImplemented(const std::string &name)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node))
        return false;
    GError *error = nullptr;
    const bool implemented = arv_gc_feature_node_is_implemented(ARV_GC_FEATURE_NODE(node), &error) != FALSE;
    // Message has to come first because it also frees the error; behind a false flag it would be
    // skipped and the error would leak. A failed evaluation counts as not implemented.
    return Message(error).empty() && implemented;
}

bool GenApiEngine::IsAvailable(const std::string &name)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node))
        return false;
    GError *error = nullptr;
    const bool available = arv_gc_feature_node_is_available(ARV_GC_FEATURE_NODE(node), &error) != FALSE;
    return Message(error).empty() && available;
}

bool GenApiEngine::IsLocked(const std::string &name)
{
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node))
        return false;
    GError *error = nullptr;
    const bool locked = arv_gc_feature_node_is_locked(ARV_GC_FEATURE_NODE(node), &error) != FALSE;
    // A failed evaluation gives false, so false does not prove that the feature can be written.
    return Message(error).empty() && locked;
}

std::vector<std::string> GenApiEngine::AvailableEntries(const std::string &name)
{
    std::vector<std::string> entries;
    ArvGcNode *node = Node(genicam, name);
    if (node == nullptr || !ARV_IS_GC_ENUMERATION(node))
        return entries;
    guint count = 0;
    GError *error = nullptr;
    const char **names = arv_gc_enumeration_dup_available_string_values(ARV_GC_ENUMERATION(node), &count, &error);
    if (names != nullptr) {
        for (guint i = 0; i < count; ++i)
            entries.push_back(names[i]);
        // Only the array was allocated for the caller; the strings belong to the document and were
        // copied above.
        g_free(names);
    }
    (void)Message(error);
    // Errors are dropped, so an empty list can also mean a failed evaluation or a name that is not
    // an enumeration.
    return entries;
}

std::vector<std::pair<std::string, std::string>> GenApiEngine::Nodes()
{
    std::vector<std::pair<std::string, std::string>> nodes;
    if (genicam == nullptr)
        return nodes;
    ArvDomElement *root = arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(genicam));
    // Visits only the direct children of the root, in document order; a missing root gives an
    // empty list.
    for (ArvDomNode *child = root != nullptr ? arv_dom_node_get_first_child(ARV_DOM_NODE(root)) : nullptr;
         child != nullptr; child = arv_dom_node_get_next_sibling(child)) {
        if (!ARV_IS_GC_FEATURE_NODE(child))
            continue;
        // The pair is feature name and element name: an Integer element named Width gives
        // ("Width", "Integer").
        nodes.emplace_back(arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(child)), arv_dom_node_get_node_name(child));
    }
    return nodes;
}

std::vector<GenApiEngine::FeatureReading> GenApiEngine::ReadAllFeatures()
{
    std::vector<FeatureReading> readings;
    for (const auto &node : Nodes()) {
        FeatureReading r;
        r.name = node.first;
        r.kind = node.second;
        // These kinds have no value to read and get no entry in the result.
        if (r.kind == "Category" || r.kind == "Port" || r.kind == "Command")
            continue;
        ArvGcFeatureNode *feature = ARV_GC_FEATURE_NODE(Node(genicam, r.name));
        // Features that are not implemented, not available or write-only are still listed, with
        // name and kind but without a read attempt that could only fail.
        if (!IsImplemented(r.name) || !IsAvailable(r.name) ||
            arv_gc_feature_node_get_actual_access_mode(feature) == ARV_GC_ACCESS_MODE_WO) {
            readings.push_back(r);
            continue;
        }
        // Says that a read was attempted, not that it worked: error tells that.
        r.read = true;
        if (r.kind == "Register") {
            std::vector<uint8_t> bytes;
            r.error = GetRegister(r.name, bytes);
            // Raw registers are reported by length only, such as "16 bytes"; if the length itself
            // cannot be read, this is "0 bytes" with error set.
            r.value = std::to_string(bytes.size()) + " bytes";
        } else {
            GError *error = nullptr;
            const char *value = arv_gc_feature_node_get_value_as_string(feature, &error);
            r.value = value != nullptr ? value : "";
            r.error = Message(error);
        }
        readings.push_back(r);
    }
    return readings;
}

} // namespace Testing
} // namespace GenTLCore
