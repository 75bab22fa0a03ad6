-- kvsh.lua: Wireshark dissector for the capture files of KVSH_User, the link library of the
-- Korvessa controller (kvsh --capture, KVSH_CAPTURE, KVS_StartCapture, the program's traffic
-- pane). Every packet has link type 147 (DLT_USER0): a pseudo-header, then one frame as the
-- library sent or received it, over a serial line, UDP or USB. See README.md beside this file
-- for where to copy it, and docs/capture.md of the project for the format.
--
-- Decodes the pseudo-header, the serial/UDP frame (lead, length, key-salted checksum) and the
-- USB frame (magic, word count, word sum), every command by name with its fields, replies with
-- their status, unsolicited messages, the request/reply pairing with the response time, and
-- marks malformed or rejected frames as expert info. The checksum of frames the PC sent is
-- salted with the key byte; set the preference "Controller key" to check it (received frames
-- need no key).

local kvsh = Proto("kvsh", "KVSH_User link frame")

local WAYS = { [0] = "serial", [1] = "USB", [2] = "UDP", [255] = "none" }
local DIRECTIONS = { [0] = "PC -> controller", [1] = "controller -> PC" }
local STATES = {
    [0] = "ok", [1] = "bad lead", [2] = "bad checksum", [3] = "too long for the buffer",
    [4] = "reassembly overflow", [5] = "bad USB frame", [6] = "reply nobody waits for",
    [7] = "malformed message", [8] = "stray reply dropped", [9] = "send failed",
    [10] = "frames lost",
}
local COMMANDS = {
    [1] = "GetComponentTree", [2] = "GetComponentAttrInfo", [3] = "GetAttrInfo",
    [4] = "GetAttrVal", [5] = "GetAttrRealVal", [6] = "GetAttributeLink",
    [7] = "SetAttributeVal", [8] = "SetAttributeLink", [10] = "AddNewComponent",
    [11] = "DelComponent", [12] = "GetComponentSlotInfo", [13] = "ConfigFile_Operate",
    [14] = "UploadConfig", [15] = "DownloadConfig", [16] = "GetAttrMemData",
    [17] = "SetAttrMemData", [18] = "GetBatchAttrVal", [19] = "SetBatchAttrVal",
    [20] = "MonitorEvent", [30] = "Key", [51] = "BootEnter", [52] = "BootLeave",
    [53] = "BootFactory", [54] = "BootNormal", [100] = "FirmwareInfo",
}
local CHECKSUM_STATUS = { [0] = "Bad", [1] = "Good", [2] = "Unverified" }
local BAUD = { [0] = "9600", [1] = "19200", [2] = "38400", [3] = "115200" }

local f = {
    version = ProtoField.uint8("kvsh.version", "Pseudo-header version"),
    header_length = ProtoField.uint8("kvsh.header_length", "Pseudo-header length"),
    way = ProtoField.uint8("kvsh.way", "Way", base.DEC, WAYS),
    direction = ProtoField.uint8("kvsh.direction", "Direction", base.DEC, DIRECTIONS),
    state = ProtoField.uint8("kvsh.state", "Frame state", base.DEC, STATES),
    flags = ProtoField.uint8("kvsh.flags", "Flags", base.HEX),
    no_wait = ProtoField.bool("kvsh.flags.no_wait", "Sent without waiting for a reply", 8, nil, 0x01),
    connection = ProtoField.uint16("kvsh.connection", "Connection"),
    request = ProtoField.uint32("kvsh.request", "Request number"),
    datagrams = ProtoField.uint16("kvsh.datagrams", "Datagrams"),
    operation = ProtoField.string("kvsh.operation", "Operation"),
    reason = ProtoField.string("kvsh.reason", "Rejected because"),
    lost = ProtoField.uint32("kvsh.lost", "Frames lost"),

    lead = ProtoField.uint16("kvsh.frame.lead", "Lead", base.HEX),
    length = ProtoField.uint16("kvsh.frame.length", "Message length"),
    checksum = ProtoField.uint8("kvsh.frame.checksum", "Checksum", base.HEX),
    checksum_status = ProtoField.uint8("kvsh.frame.checksum.status", "Checksum status", base.DEC,
        CHECKSUM_STATUS),
    reserved = ProtoField.uint8("kvsh.frame.reserved", "Reserved", base.HEX),
    usb_magic = ProtoField.uint32("kvsh.usb.magic", "Magic", base.HEX),
    usb_words = ProtoField.uint32("kvsh.usb.words", "Words"),
    usb_sum = ProtoField.uint32("kvsh.usb.sum", "Word sum", base.HEX),

    msg_length = ProtoField.int32("kvsh.msg.length", "Length"),
    cmd = ProtoField.uint8("kvsh.cmd", "Command", base.DEC, COMMANDS, 0x7F),
    is_reply = ProtoField.bool("kvsh.reply", "Reply", 8, nil, 0x80),
    command = ProtoField.string("kvsh.command", "Command name"),
    count = ProtoField.uint8("kvsh.count", "Count"),
    param = ProtoField.uint32("kvsh.param", "Parameter", base.HEX),
    status = ProtoField.uint8("kvsh.status", "Status"),

    component = ProtoField.string("kvsh.component", "Component"),
    attribute = ProtoField.string("kvsh.attribute", "Attribute"),
    value = ProtoField.string("kvsh.value", "Value"),
    source = ProtoField.string("kvsh.source", "Source slot"),
    type_name = ProtoField.string("kvsh.type", "Component type"),
    second = ProtoField.string("kvsh.second", "Second text"),
    text = ProtoField.string("kvsh.text", "Text"),
    first_byte = ProtoField.uint8("kvsh.first", "First integer"),
    second_byte = ProtoField.uint8("kvsh.second_integer", "Second integer"),
    names = ProtoField.string("kvsh.names", "Names"),
    values = ProtoField.string("kvsh.values", "Values"),
    entries = ProtoField.uint32("kvsh.entries", "Entries"),
    bytes = ProtoField.uint32("kvsh.bytes", "Raw bytes"),
    text_bytes = ProtoField.uint32("kvsh.text_bytes", "Configuration text bytes"),
    key_length = ProtoField.uint32("kvsh.key_length", "Key length"),
    config_op = ProtoField.uint8("kvsh.config.operation", "Operation", base.DEC,
        { [1] = "save to flash", [3] = "clear", [4] = "read settings", [5] = "write settings" }),
    config_slot = ProtoField.uint8("kvsh.config.slot", "Slot"),
    config_device = ProtoField.uint8("kvsh.config.device", "Communication device", base.DEC,
        { [0] = "串口通讯", [1] = "USB转串口通讯", [2] = "USB口通讯", [3] = "UDP口通讯" }),
    config_serial = ProtoField.uint8("kvsh.config.serial", "Serial settings", base.HEX),
    device_ip = ProtoField.ipv4("kvsh.settings.device_ip", "Device IP"),
    client_port = ProtoField.uint32("kvsh.settings.client_port", "Client port"),
    server_port = ProtoField.uint32("kvsh.settings.server_port", "Server port"),
    modbus_port = ProtoField.uint32("kvsh.settings.modbus_port", "Modbus port"),
    remote_ip = ProtoField.ipv4("kvsh.settings.remote_server_ip", "Remote server IP"),
    listen_port = ProtoField.uint32("kvsh.settings.server_listen_port", "Server listen port"),
    subnet_mask = ProtoField.ipv4("kvsh.settings.subnet_mask", "Subnet mask"),
    gateway = ProtoField.ipv4("kvsh.settings.gateway", "Gateway"),
    records = ProtoField.uint32("kvsh.records", "Records"),
    record = ProtoField.bytes("kvsh.record", "Record"),
    record_size = ProtoField.uint16("kvsh.record.size", "Size"),
    record_kind = ProtoField.uint8("kvsh.record.kind", "Kind", base.DEC,
        { [1] = "component", [2] = "instance", [3] = "attribute" }),
    record_name = ProtoField.string("kvsh.record.name", "Name"),
    record_type = ProtoField.uint8("kvsh.record.type", "Value type"),
    record_role = ProtoField.uint8("kvsh.record.role", "Role"),
    info_level = ProtoField.int8("kvsh.info.level", "Level"),
    info_text = ProtoField.string("kvsh.info.text", "Information"),

    response_in = ProtoField.framenum("kvsh.response_in", "Response in", base.NONE,
        frametype.RESPONSE),
    response_to = ProtoField.framenum("kvsh.response_to", "Response to", base.NONE,
        frametype.REQUEST),
    response_time = ProtoField.relative_time("kvsh.response_time", "Response time"),
}
kvsh.fields = f

local e = {
    rejected = ProtoExpert.new("kvsh.rejected", "Frame rejected by the library",
        expert.group.MALFORMED, expert.severity.ERROR),
    bad_checksum = ProtoExpert.new("kvsh.bad_checksum.expert", "Bad checksum",
        expert.group.CHECKSUM, expert.severity.ERROR),
    bad_lead = ProtoExpert.new("kvsh.bad_lead", "Not the lead AA 55",
        expert.group.MALFORMED, expert.severity.ERROR),
    truncated = ProtoExpert.new("kvsh.truncated", "Frame shorter than its length",
        expert.group.MALFORMED, expert.severity.ERROR),
    malformed = ProtoExpert.new("kvsh.malformed", "Malformed message",
        expert.group.MALFORMED, expert.severity.ERROR),
    no_response = ProtoExpert.new("kvsh.no_response", "No reply in the capture",
        expert.group.SEQUENCE, expert.severity.WARN),
    refused = ProtoExpert.new("kvsh.refused", "Refused by the controller",
        expert.group.RESPONSE_CODE, expert.severity.NOTE),
    lost = ProtoExpert.new("kvsh.lost.expert", "Frames lost by the capture",
        expert.group.SEQUENCE, expert.severity.WARN),
    send_failed = ProtoExpert.new("kvsh.send_failed", "The transport could not send the frame",
        expert.group.SEQUENCE, expert.severity.WARN),
}
kvsh.experts = e

kvsh.prefs.key = Pref.string("Controller key", "",
    "The controller's key (normally 8 digits). Its key byte salts the checksum of every serial "
    .. "and UDP frame the PC sends; with it given those checksums are checked.")

local comment_field = Field.new("frame.comment")

-- Bit fields by arithmetic: Lua 5.2 (Wireshark 4.0) has no bit operators, Lua 5.4 no bit32.
local function bits(v, shift, width) return math.floor(v / 2 ^ shift) % 2 ^ width end

-- Request/reply pairs by connection and request number, filled on the first pass.
local pairs_by_request = {}

local function key_byte()
    local sum = 0
    for i = 1, #kvsh.prefs.key do sum = sum + kvsh.prefs.key:byte(i) - 0x30 end
    return sum % 256
end

-- The NUL-terminated GBK text at offset of range r (to its end when it has no NUL): returns
-- the text as UTF-8, its range, and the offset after its NUL.
local function take_text(r, offset)
    local len = r:len()
    if offset >= len then return "", nil, offset end
    local stop = offset
    while stop < len and r(stop, 1):uint() ~= 0 do stop = stop + 1 end
    local tr = stop > offset and r(offset, stop - offset) or r(offset, 0)
    local s = ""
    if stop > offset then
        -- stringz converts the whole text (string() cuts the UTF-8 result to the GBK length);
        -- a text that the message's end cuts off has no NUL for it.
        local ok, v = pcall(function() return r(offset, stop - offset + 1):stringz(ENC_GB18030) end)
        s = (ok and v) or tr:string(ENC_GB18030)
    end
    return s, tr, stop + 1
end

local function add_text(tree, field, r, offset)
    local s, tr, next_offset = take_text(r, offset)
    if tr then tree:add_packet_field(field, tr, ENC_GB18030) end
    return s, next_offset
end

local function byte_sum(r)
    local sum = 0
    for i = 0, r:len() - 1 do sum = sum + r(i, 1):uint() end
    return sum % 256
end

local function add_records(tree, msg)
    local count = msg(7, 1):uint()
    tree:add(f.records, msg(7, 1), count)
    local offset, seen = 12, 0
    while seen < count do
        if msg:len() - offset < 8 then break end
        local size = msg(offset, 2):le_uint()
        if size < 8 or size > msg:len() - offset then break end
        local rr = msg(offset, size)
        local name = take_text(rr, 8)
        local rt = tree:add(f.record, rr):set_text("Record: " .. name)
        rt:add_le(f.record_size, rr(0, 2))
        rt:add(f.record_kind, rr(3, 1))
        if rr(3, 1):uint() == 3 then
            rt:add(f.record_type, rr(5, 1))
            rt:add(f.record_role, rr(7, 1))
        end
        add_text(rt, f.record_name, rr, 8)
        offset, seen = offset + size, seen + 1
    end
    if seen < count then tree:add_proto_expert_info(e.malformed, "records stop short of their count") end
end

local function add_settings_bytes(tree, msg)
    tree:add(f.config_slot, msg(9, 1))
    tree:add(f.config_device, msg(10, 1))
    local s = msg(11, 1):uint()
    tree:add(f.config_serial, msg(11, 1)):append_text(string.format(
        " (%s baud, %d data bits, %d stop, parity %d)", BAUD[bits(s, 0, 3)] or "?",
        6 + bits(s, 3, 2), bits(s, 5, 1) + 1, bits(s, 6, 2)))
    if msg:len() >= 52 then
        local r = msg(12, 40)
        tree:add(f.device_ip, r(0, 4))
        tree:add_le(f.client_port, r(4, 4))
        tree:add_le(f.server_port, r(8, 4))
        tree:add_le(f.modbus_port, r(12, 4))
        tree:add(f.remote_ip, r(16, 4))
        tree:add_le(f.listen_port, r(20, 4))
        tree:add(f.subnet_mask, r(24, 4))
        tree:add(f.gateway, r(28, 4))
    end
end

local function add_request(tree, cmd, msg)
    local o = 12
    if cmd == 2 or cmd == 11 or cmd == 12 then
        add_text(tree, f.component, msg, o)
    elseif cmd == 3 or cmd == 4 or cmd == 5 or cmd == 6 or cmd == 16 or cmd == 17 then
        local _, o2 = add_text(tree, f.component, msg, o)
        add_text(tree, f.attribute, msg, o2)
        if cmd == 17 then tree:add_le(f.bytes, msg(8, 4)) end
    elseif cmd == 7 then
        local _, o2 = add_text(tree, f.component, msg, o)
        local _, o3 = add_text(tree, f.attribute, msg, o2)
        add_text(tree, f.value, msg, o3)
    elseif cmd == 8 then
        local _, o2 = add_text(tree, f.component, msg, o)
        local _, o3 = add_text(tree, f.attribute, msg, o2)
        if msg(8, 1):uint() ~= 0 or msg(9, 1):uint() ~= 0 then
            tree:add(f.first_byte, msg(8, 1))
            tree:add(f.second_byte, msg(9, 1))
            add_text(tree, f.text, msg, o3)
        else
            add_text(tree, f.source, msg, o3)
        end
    elseif cmd == 10 then
        local _, o2 = add_text(tree, f.type_name, msg, o)
        add_text(tree, f.second, msg, o2)
    elseif cmd == 13 then
        tree:add(f.config_op, msg(8, 1))
        add_settings_bytes(tree, msg)
    elseif cmd == 15 then
        tree:add(f.text_bytes, msg(12, msg:len() - 12), math.max(msg:len() - 13, 0))
    elseif cmd == 18 or cmd == 19 then
        tree:add_le(f.entries, msg(8, 4))
        local _, o2 = add_text(tree, f.names, msg, o)
        if cmd == 19 then add_text(tree, f.values, msg, o2) end
    elseif cmd == 30 then
        tree:add(f.key_length, msg(12, msg:len() - 12), msg:len() - 12)
    end
end

local function add_reply(tree, cmd, msg)
    local status = msg(8, 1):uint()
    local item = tree:add(f.status, msg(8, 1))
    local ok = (cmd == 30 and status == 1) or (cmd ~= 30 and status == 0) or (cmd >= 51 and cmd <= 54)
    if not ok then item:add_proto_expert_info(e.refused) end
    if cmd == 1 or cmd == 2 or cmd == 12 then
        add_records(tree, msg)
    elseif cmd == 3 and msg:len() > 20 then
        tree:add(f.record_type, msg(17, 1))
        tree:add(f.record_role, msg(19, 1))
        local _, o2 = add_text(tree, f.record_name, msg, 20)
        add_text(tree, f.value, msg, o2)
    elseif (cmd == 4 or cmd == 5) and msg:len() > 20 then
        add_text(tree, f.value, msg, 20)
    elseif cmd == 6 and msg:len() > 20 then
        add_text(tree, f.source, msg, 20)
    elseif cmd == 10 and msg:len() > 20 then
        add_text(tree, f.component, msg, 20)
    elseif cmd == 13 then
        add_settings_bytes(tree, msg)
    elseif cmd == 14 then
        tree:add(f.text_bytes, msg(8, 1), math.max(msg:len() - 13, 0))
    elseif cmd == 16 then
        tree:add(f.bytes, msg(8, 1), msg:len() - 12)
    elseif cmd == 18 and msg:len() > 12 then
        add_text(tree, f.values, msg, 12)
    end
end

local function add_unsolicited(tree, cmd, msg)
    if cmd == 20 then
        local _, o2 = add_text(tree, f.attribute, msg, 12)
        add_text(tree, f.value, msg, o2)
    elseif cmd == 100 then
        tree:add_le(f.entries, msg(8, 4))
        local o, n = 12, msg(8, 4):le_uint()
        while n > 0 and o < msg:len() do
            tree:add(f.info_level, msg(o, 1))
            local _, o2 = add_text(tree, f.info_text, msg, o + 1)
            o, n = o2, n - 1
        end
    end
end

-- The message of a serial/UDP frame: lead, length and checksum; returns the message range.
local function serial_frame(tree, frame, sent, pinfo)
    local ft = tree:add(kvsh, frame, "Serial/UDP frame")
    if frame:len() < 2 or frame(0, 2):le_uint() ~= 0x55AA then
        local item = frame:len() >= 2 and ft:add_le(f.lead, frame(0, 2)) or ft
        item:add_proto_expert_info(e.bad_lead)
        return nil
    end
    ft:add_le(f.lead, frame(0, 2))
    if frame:len() < 6 then
        ft:add_proto_expert_info(e.truncated)
        return nil
    end
    local n = frame(2, 2):le_uint()
    ft:add_le(f.length, frame(2, 2))
    local citem = ft:add(f.checksum, frame(4, 1))
    ft:add(f.reserved, frame(5, 1))
    if frame:len() - 6 < n then
        ft:add_proto_expert_info(e.truncated)
        return n > 0 and frame:len() > 6 and frame(6) or nil
    end
    local msg = frame(6, n)
    local sum = byte_sum(msg)
    local status = 2
    if not sent then
        status = ((sum == frame(4, 1):uint()) and 1 or 0)
    elseif #kvsh.prefs.key > 0 then
        status = (((sum + key_byte()) % 256 == frame(4, 1):uint()) and 1 or 0)
    end
    local expected = sent and (sum + key_byte()) % 256 or sum
    citem:add(f.checksum_status, frame(4, 1), status)
    if status == 0 then
        citem:append_text(string.format(" [incorrect, should be 0x%02x]", expected))
        citem:add_proto_expert_info(e.bad_checksum)
    end
    return msg
end

local function usb_frame(tree, frame)
    local ft = tree:add(kvsh, frame, "USB frame")
    if frame:len() < 12 then
        ft:add_proto_expert_info(e.truncated)
        return nil
    end
    local mitem = ft:add_le(f.usb_magic, frame(0, 4))
    if frame(0, 4):le_uint() ~= 0xAAAA5555 then
        mitem:add_proto_expert_info(e.malformed, "not the USB magic 0xAAAA5555")
        return nil
    end
    local words = frame(4, 4):le_uint()
    ft:add_le(f.usb_words, frame(4, 4))
    local sitem = ft:add_le(f.usb_sum, frame(8, 4))
    local avail = math.floor((frame:len() - 12) / 4)
    if words > avail then
        ft:add_proto_expert_info(e.truncated)
        return nil
    end
    local sum = 0
    for i = 0, words - 1 do sum = (sum + frame(12 + 4 * i, 4):le_uint()) % 4294967296 end
    local good = sum == frame(8, 4):le_uint()
    sitem:add(f.checksum_status, frame(8, 4), good and 1 or 0)
    if not good then
        sitem:append_text(string.format(" [incorrect, should be 0x%08x]", sum))
        sitem:add_proto_expert_info(e.bad_checksum)
    end
    if words == 0 then return nil end
    local msg = frame(12, 4 * words)
    -- The pad bytes after the message count in the sum; the message's own length ends it.
    if msg:len() >= 12 then
        local declared = msg(0, 4):le_int()
        if declared >= 12 and declared < msg:len() then msg = msg(0, declared) end
    end
    return msg
end

function kvsh.dissector(tvb, pinfo, tree)
    if tvb:len() < 16 or tvb(0, 1):uint() ~= 1 then return 0 end
    local hlen = tvb(1, 1):uint()
    if hlen < 16 or hlen > tvb:len() then return 0 end
    pinfo.cols.protocol = "KVSH"
    local way = tvb(2, 1):uint()
    local sent = tvb(3, 1):uint() == 0
    local state = tvb(4, 1):uint()
    local conn = tvb(6, 2):le_uint()
    local request = tvb(8, 4):le_uint()

    local root = tree:add(kvsh, tvb(), "KVSH_User link frame")
    local ph = root:add(kvsh, tvb(0, hlen), "Pseudo-header")
    ph:add(f.version, tvb(0, 1))
    ph:add(f.header_length, tvb(1, 1))
    ph:add(f.way, tvb(2, 1))
    ph:add(f.direction, tvb(3, 1))
    local state_item = ph:add(f.state, tvb(4, 1))
    local flags = ph:add(f.flags, tvb(5, 1))
    flags:add(f.no_wait, tvb(5, 1))
    ph:add_le(f.connection, tvb(6, 2))
    ph:add_le(f.request, tvb(8, 4))
    ph:add_le(f.datagrams, tvb(12, 2))

    local comments = { comment_field() }
    local texts = {}
    for _, c in ipairs(comments) do texts[#texts + 1] = tostring(c.value) end
    local rejected = state ~= 0 and state ~= 9 and state ~= 10
    local reason, operation = nil, nil
    if rejected and #texts > 0 then reason = table.remove(texts) end
    if #texts > 0 then operation = texts[1] end
    if operation then root:add(f.operation, operation) end

    local wayname = WAYS[way] or "?"
    local info = string.format("%s#%d %s", wayname, conn, sent and "->" or "<-")

    if state == 10 then
        local n = tvb:len() >= hlen + 4 and tvb(hlen, 4):le_uint() or 0
        root:add_le(f.lost, tvb(hlen, math.min(4, tvb:len() - hlen)), n):add_proto_expert_info(e.lost)
        pinfo.cols.info = string.format("%d frames lost by the capture", n)
        return tvb:len()
    end
    if state == 9 then
        state_item:add_proto_expert_info(e.send_failed)
        pinfo.cols.info = string.format("%s send failed #%d", info, request)
        return tvb:len()
    end

    local frame = tvb(hlen)
    local msg
    if way == 1 then
        msg = usb_frame(root, frame)
    else
        msg = serial_frame(root, frame, sent, pinfo)
    end

    if rejected then
        state_item:add_proto_expert_info(e.rejected, "Rejected: " .. (STATES[state] or "?"))
        if reason then root:add(f.reason, reason) end
    end

    local name = "?"
    local cmd, is_reply = nil, false
    if msg and msg:len() >= 12 then
        local mt = root:add(kvsh, msg, "Message")
        mt:add_le(f.msg_length, msg(0, 4))
        cmd = bits(msg(6, 1):uint(), 0, 7)
        is_reply = msg(6, 1):uint() >= 0x80
        mt:add(f.cmd, msg(6, 1))
        mt:add(f.is_reply, msg(6, 1))
        name = COMMANDS[cmd] or ("cmd " .. cmd)
        if cmd == 8 and not is_reply and (msg(8, 1):uint() ~= 0 or msg(9, 1):uint() ~= 0) then
            name = "ModifyStrList"
        end
        mt:add(f.command, msg(6, 1), name)
        mt:add(f.count, msg(7, 1))
        mt:add_le(f.param, msg(8, 4))
        if sent then
            add_request(mt, cmd, msg)
        elseif is_reply then
            add_reply(mt, cmd, msg)
        else
            add_unsolicited(mt, cmd, msg)
        end
    elseif msg then
        root:add_proto_expert_info(e.malformed, "shorter than a message head")
    end

    -- Pairing by connection and request number.
    if request ~= 0 then
        local k = conn .. ":" .. request
        local p = pairs_by_request[k]
        if not pinfo.visited then
            if not p then
                p = {}
                pairs_by_request[k] = p
            end
            if sent then
                -- A request sent again is timed from its first send.
                if not p.request then
                    p.request, p.time = pinfo.number, pinfo.abs_ts
                    p.no_wait = bits(tvb(5, 1):uint(), 0, 1) == 1
                end
            elseif not p.reply and state ~= 8 then
                p.reply, p.reply_time = pinfo.number, pinfo.abs_ts
            end
        end
        if p then
            if sent and p.reply then
                root:add(f.response_in, p.reply)
            elseif sent and pinfo.visited and not p.no_wait then
                root:add_proto_expert_info(e.no_response)
            elseif not sent and p.request then
                root:add(f.response_to, p.request)
                -- Capture times are whole microseconds; rounding keeps the difference exact.
                local us = math.floor(((p.reply_time or pinfo.abs_ts) - p.time) * 1e6 + 0.5)
                root:add(f.response_time, NSTime.new(math.floor(us / 1e6), (us % 1e6) * 1000))
            end
        end
    end

    info = info .. " " .. name .. (is_reply and " reply" or "")
    if request ~= 0 then info = info .. " #" .. request end
    if rejected then info = info .. " [" .. (STATES[state] or "?") .. "]" end
    if not sent and not is_reply and cmd and not rejected then info = info .. " (unsolicited)" end
    if operation then info = info .. "  «" .. operation .. "»" end
    pinfo.cols.info = info
    return tvb:len()
end

function kvsh.init()
    pairs_by_request = {}
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, kvsh)
