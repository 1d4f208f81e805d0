-- Wireshark dissector for the varize link protocols, SDP (discovery hellos)
-- and SRP (requests and responses), as the library puts them on the wire:
-- Ethernet II with ethertype 0x88B5, or one UDP datagram on port 47100.
--
-- Load it with  tshark -X lua_script:varize.lua ...  or copy it into
-- ~/.local/lib/wireshark/plugins/.  Filter with "varize", "varize.sdp.*",
-- "varize.srp.*"; "varize.refused == 1" shows every packet that the
-- library's receivers would drop.  The bounds below are the receivers'.

local p = Proto("varize", "varize link protocols (SDP/SRP)")

local ETHERTYPE = 0x88B5
local UDP_PORT = 47100

local VERSION = 1
local MAX_PKT_LEN = 4096
local MIN_INTERVAL = 1000
local MAX_INTERVAL = 200000
local SDP_TLV_MAX = 512
local TLV_MIN = 4 -- a TLV's own type and length
local SERIAL_LEN = 64
local FCOT_LEN = 420

local pkt_types = {
    [1] = "SDP",
    [2] = "SRP request",
    [3] = "SRP response",
    [4] = "reserved",
}

-- SDP catalogue: name, value kind and the exact TLV length that the
-- type's pre-processor demands (nil: only the general 4..512 bound).
-- Types 0..23 are assigned; the receiver skips the rest unseen.
local sdp_cat = {
    [0] = { name = "not assigned", kind = "unknown" },
    [1] = { name = "U32_1", kind = "u32", len = 8 },
    [2] = { name = "U32_2", kind = "u32", len = 8 },
    [3] = { name = "U32_3", kind = "u32", len = 8 },
    [4] = { name = "U64_4", kind = "u64", len = 12 },
    [5] = { name = "U32_5", kind = "u32", len = 8 },
    [6] = { name = "LINK_ID", kind = "link_id", len = 8 },
    [7] = { name = "U32_7", kind = "u32", len = 8 },
    [8] = { name = "U32_8", kind = "u32", len = 8 },
    [9] = { name = "U32_9", kind = "u32", len = 8 },
    [10] = { name = "U32_10", kind = "u32", len = 8 },
    [11] = { name = "SERIAL_11", kind = "serial", len = 68 },
    [12] = { name = "SERIAL_12", kind = "serial", len = 68 },
    [13] = { name = "SERIAL_13", kind = "serial", len = 68 },
    [14] = { name = "SERIAL_14", kind = "serial", len = 68 },
    [15] = { name = "SERIAL_15", kind = "serial", len = 68 },
    [16] = { name = "SERIAL_16", kind = "serial", len = 68 },
    [17] = { name = "SERIAL_17", kind = "serial", len = 68 },
    [18] = { name = "TIMESTAMP", kind = "timestamp", len = 12 },
    [19] = { name = "U32_19", kind = "u32", len = 8 },
    [20] = { name = "U32_20", kind = "u32", len = 8 },
    [21] = { name = "FCOT_INFO", kind = "fcot", len = 424 },
    [22] = { name = "U32_22", kind = "u32", len = 8 },
    [23] = { name = "LINK_ID_RAW", kind = "link_id_raw" },
}

-- SRP catalogue: name, value kind, value width (bytes the receiver stores)
-- and the largest TLV length accepted (SRP_TLV_OTHER_MAX_LEN otherwise).
local SRP_OTHER_MAX = 512
local srp_cat = {
    [1] = { name = "U32_1", kind = "u32", width = 4, max = 8 },
    [2] = { name = "U64_2", kind = "u64", width = 8, max = 12 },
    [3] = { name = "BYTES36_3", kind = "bytes", width = 36, max = 40 },
    [4] = { name = "BYTES6_4", kind = "bytes", width = 6, max = 10 },
    [5] = { name = "DATA_5", kind = "data", width = 0, max = 5004 },
    [6] = { name = "U32_6", kind = "u32", width = 4, max = 8 },
    [7] = { name = "U32_7", kind = "u32", width = 4, max = 8 },
    [8] = { name = "U32_8", kind = "u32", width = 4, max = 8 },
    [9] = { name = "U32_9", kind = "u32", width = 4, max = 8 },
    [10] = { name = "U32_10", kind = "u32", width = 4, max = 8 },
    [11] = { name = "U32_11", kind = "u32", width = 4, max = 8 },
    [12] = { name = "U32_12", kind = "u32", width = 4, max = 8 },
    [13] = { name = "U8_13", kind = "u8", width = 4, max = 8 },
    [14] = { name = "BYTES256_14", kind = "bytes", width = 256, max = 260 },
    [15] = { name = "U32_15", kind = "u32", width = 4, max = 8 },
    [16] = { name = "U32_16", kind = "u32", width = 4, max = 8 },
}

local function names(cat, first, last)
    local t = {}
    for i = first, last do
        if cat[i] then t[i] = cat[i].name end
    end
    return t
end

-- ---------------------------------------------------------------- fields
local f = {}
f.version = ProtoField.uint16("varize.version", "Version", base.DEC, nil, 0xF000)
f.type = ProtoField.uint16("varize.type", "Type", base.DEC, pkt_types, 0x0FFF)
f.length = ProtoField.uint16("varize.length", "Length", base.DEC)
f.interval = ProtoField.uint32("varize.tx_interval", "Transmit interval (ms)", base.DEC)
f.refused = ProtoField.bool("varize.refused", "Refused by the receiver")

f.sdp_tlv = ProtoField.none("varize.sdp.tlv", "SDP TLV")
f.sdp_tlv_type = ProtoField.uint16("varize.sdp.tlv.type", "TLV type", base.DEC,
    names(sdp_cat, 0, 23))
f.sdp_tlv_len = ProtoField.uint16("varize.sdp.tlv.length", "TLV length", base.DEC)
f.sdp_tlv_value = ProtoField.bytes("varize.sdp.tlv.value", "Value")

-- One field per SDP value, named after the record field that carries it.
local sdp_value_fields = {}
for t = 1, 23 do
    local c = sdp_cat[t]
    local abbr = "varize.sdp." .. c.name:lower()
    local label = c.name
    local fld
    if c.kind == "u32" then
        fld = ProtoField.uint32(abbr, label, base.DEC)
    elseif c.kind == "u64" then
        fld = ProtoField.uint64(abbr, label, base.DEC)
    elseif c.kind == "link_id" then
        fld = ProtoField.uint32(abbr, "Link id (wire form)", base.HEX)
    elseif c.kind == "link_id_raw" then
        fld = ProtoField.uint32(abbr, "Link id (local form, unconverted)", base.HEX)
    elseif c.kind == "serial" then
        fld = ProtoField.string(abbr, label)
    elseif c.kind == "timestamp" then
        fld = ProtoField.absolute_time(abbr, "Time stamp", base.UTC)
    elseif c.kind == "fcot" then
        fld = ProtoField.bytes(abbr, "Fcot block")
    end
    sdp_value_fields[t] = fld
    f["sdp_v" .. t] = fld
end
f.sdp_link_local = ProtoField.uint32("varize.sdp.link_id.local", "Link id (local form)", base.HEX)
f.sdp_ts_sec = ProtoField.uint32("varize.sdp.timestamp.sec", "Seconds", base.DEC)
f.sdp_ts_usec = ProtoField.uint32("varize.sdp.timestamp.usec", "Microseconds", base.DEC)
f.sdp_fcot_u64 = ProtoField.uint64("varize.sdp.fcot_info.u64", "64-bit field (bytes 24..31)", base.DEC)

f.srp_tlv = ProtoField.none("varize.srp.tlv", "SRP TLV")
f.srp_tlv_type = ProtoField.uint16("varize.srp.tlv.type", "TLV type", base.DEC,
    names(srp_cat, 1, 16))
f.srp_tlv_len = ProtoField.uint16("varize.srp.tlv.length", "TLV length", base.DEC)
f.srp_tlv_value = ProtoField.bytes("varize.srp.tlv.value", "Value")
f.srp_data_len = ProtoField.uint32("varize.srp.data_len", "Data length", base.DEC)

local srp_value_fields = {}
for t = 1, 16 do
    local c = srp_cat[t]
    local abbr = "varize.srp." .. c.name:lower()
    local fld
    if c.kind == "u32" or c.kind == "u8" then
        fld = ProtoField.uint32(abbr, c.name, base.DEC)
    elseif c.kind == "u64" then
        fld = ProtoField.uint64(abbr, c.name, base.DEC)
    else
        fld = ProtoField.bytes(abbr, c.name)
    end
    srp_value_fields[t] = fld
    f["srp_v" .. t] = fld
end
f.srp_u8_13_stored = ProtoField.uint8("varize.srp.u8_13.stored", "Stored value (low 8 bits)", base.DEC)

local fl = {}
for _, v in pairs(f) do fl[#fl + 1] = v end
p.fields = fl

-- ---------------------------------------------------------- expert infos
local E = expert.group
local S = expert.severity
local ex = {
    version = ProtoExpert.new("varize.expert.version", "Version mismatch", E.MALFORMED, S.ERROR),
    type = ProtoExpert.new("varize.expert.type", "Unknown packet type", E.MALFORMED, S.ERROR),
    length = ProtoExpert.new("varize.expert.length", "Length exceeds the maximum", E.MALFORMED, S.ERROR),
    short = ProtoExpert.new("varize.expert.short", "Captured bytes fewer than the header's length", E.MALFORMED, S.ERROR),
    interval = ProtoExpert.new("varize.expert.interval", "Transmit interval out of range", E.MALFORMED, S.ERROR),
    tlv_small = ProtoExpert.new("varize.expert.tlv_small", "TLV length too small", E.MALFORMED, S.ERROR),
    tlv_large = ProtoExpert.new("varize.expert.tlv_large", "TLV length too large", E.MALFORMED, S.ERROR),
    tlv_len = ProtoExpert.new("varize.expert.tlv_len", "Invalid TLV length for its type", E.MALFORMED, S.ERROR),
    tlv_overrun = ProtoExpert.new("varize.expert.tlv_overrun", "TLV runs past the end of the packet", E.MALFORMED, S.ERROR),
    tlv_unknown = ProtoExpert.new("varize.expert.tlv_unknown", "Unknown TLV type", E.UNDECODED, S.WARN),
    tlv_skipped = ProtoExpert.new("varize.expert.tlv_skipped", "Unassigned TLV type, skipped", E.UNDECODED, S.NOTE),
    link_form = ProtoExpert.new("varize.expert.link_form", "Link id not in wire form", E.PROTOCOL, S.NOTE),
    tlv_short = ProtoExpert.new("varize.expert.tlv_short", "TLV too short for its value, ignored", E.PROTOCOL, S.NOTE),
    serial_nul = ProtoExpert.new("varize.expert.serial_nul", "Text field without terminator", E.PROTOCOL, S.NOTE),
}
local exl = {}
for _, v in pairs(ex) do exl[#exl + 1] = v end
p.experts = exl

-- ------------------------------------------------------------- helpers
-- Records what the receiver would refuse; the first reason goes to Info.
local function refuse(st, item, e, text)
    item:add_proto_expert_info(e, text)
    if not st.reason then st.reason = text end
end

local function hex32(v) return string.format("0x%08x", v) end

-- The text up to the first NUL within the field; nil when it has none.
local function cstring(range)
    local n = range:len()
    for i = 0, n - 1 do
        if range(i, 1):uint() == 0 then
            if i == 0 then return "", true end
            return range(0, i):raw(), true
        end
    end
    return range:raw(), false
end

-- ------------------------------------------------------------------ SDP
local function sdp_value(tree, t, tvb, off, vlen, st)
    local c = sdp_cat[t]
    local fld = sdp_value_fields[t]
    local r = tvb(off, vlen)
    if c.kind == "unknown" then
        if vlen > 0 then tree:add(f.sdp_tlv_value, r) end
        tree:add_proto_expert_info(ex.tlv_unknown,
            string.format("Unknown TLV type(%d): reported and skipped by the receiver", t))
        return "unknown, skipped"
    elseif c.kind == "u32" then
        tree:add(fld, r)
        return tostring(r:uint())
    elseif c.kind == "u64" then
        tree:add(fld, r)
        return tostring(r:uint64())
    elseif c.kind == "link_id" then
        local wire = r:uint()
        local it = tree:add(fld, r)
        local loc = wire % 0x1000000 + 0x20000000
        it:add(f.sdp_link_local, r, loc):set_generated()
        if math.floor(wire / 0x1000000) ~= 0x1F then
            it:add_proto_expert_info(ex.link_form,
                string.format("Top byte 0x%02x, the sender writes 0x1f", math.floor(wire / 0x1000000)))
        end
        return hex32(wire) .. " (local " .. hex32(loc) .. ")"
    elseif c.kind == "link_id_raw" then
        -- No pre-processor: the receiver takes the first 4 value bytes,
        -- whatever the TLV's length.
        if vlen >= 4 then
            tree:add(fld, tvb(off, 4))
            return hex32(tvb(off, 4):uint())
        end
        if vlen > 0 then tree:add(f.sdp_tlv_value, r) end
        tree:add_proto_expert_info(ex.tlv_short,
            string.format("Length %d, shorter than 8: the receiver ignores it", vlen + 4))
        return "too short, ignored"
    elseif c.kind == "serial" then
        local s, terminated = cstring(r)
        local it = tree:add(fld, r, terminated and s or s:sub(1, SERIAL_LEN - 1))
        if not terminated then
            it:add_proto_expert_info(ex.serial_nul, "No NUL in the 64 bytes: the receiver keeps 63 characters")
        end
        return '"' .. s .. '"'
    elseif c.kind == "timestamp" then
        local sec, usec = tvb(off, 4):uint(), tvb(off + 4, 4):uint()
        local it = tree:add(fld, r, NSTime.new(sec, usec * 1000))
        it:add(f.sdp_ts_sec, tvb(off, 4))
        it:add(f.sdp_ts_usec, tvb(off + 4, 4))
        return os.date("!%Y-%m-%d %H:%M:%S", sec) .. string.format(".%06d", usec)
    elseif c.kind == "fcot" then
        local it = tree:add(fld, r)
        it:add(f.sdp_fcot_u64, tvb(off + 24, 8))
        return tostring(tvb(off + 24, 8):uint64())
    end
end

-- ------------------------------------------------------------------ SRP
local function srp_value(tree, t, tvb, off, vlen)
    local c = srp_cat[t]
    local fld = srp_value_fields[t]
    if c.kind == "data" then
        if vlen > 0 then tree:add(fld, tvb(off, vlen)) end
        tree:add(f.srp_data_len, vlen):set_generated()
        return string.format("%d bytes", vlen)
    end
    local r = tvb(off, c.width)
    if c.kind == "u32" then
        tree:add(fld, r)
        return tostring(r:uint())
    elseif c.kind == "u8" then
        local it = tree:add(fld, r)
        it:add(f.srp_u8_13_stored, tvb(off + 3, 1)):set_generated()
        return tostring(tvb(off + 3, 1):uint())
    elseif c.kind == "u64" then
        tree:add(fld, r)
        return tostring(r:uint64())
    else
        tree:add(fld, r)
        return string.format("%d bytes", c.width)
    end
end

-- ------------------------------------------------------------ the walk
-- What the walk needs of each protocol: its catalogue and fields, the
-- receiver's bounds and the receiver's words for each refusal.
local sdp = {
    cat = sdp_cat, tlv = f.sdp_tlv, tlv_type = f.sdp_tlv_type, tlv_len = f.sdp_tlv_len,
    tlv_value = f.sdp_tlv_value, value = sdp_value,
    max = function() return SDP_TLV_MAX end,
    header_cut = "tlv header truncated: %d bytes left",
    small = function(t, len) return string.format("tlv type %d length too small: %d", t, len) end,
    large = function(t, len) return string.format("tlv type %d length too large: %d", t, len) end,
    overrun = function(t, len, left)
        return string.format("tlv type %d length %d runs past the packet end (%d bytes left)", t, len, left)
    end,
    -- A type whose pre-processor demands one exact length.
    bad_len = function(t, c, len)
        if c.len and len ~= c.len then
            return string.format("Invalid Tlv length. type=%d, length=%d (must be %d)", t, len, c.len)
        end
    end,
}
local srp = {
    cat = srp_cat, tlv = f.srp_tlv, tlv_type = f.srp_tlv_type, tlv_len = f.srp_tlv_len,
    tlv_value = f.srp_tlv_value, value = srp_value,
    max = function(c) return c and c.max or SRP_OTHER_MAX end,
    header_cut = "Invalid Tlv: %d bytes left, too few for a TLV header",
    small = function(t, len) return string.format("Invalid Tlv for type=%d: length %d below 4", t, len) end,
    large = function(t, len, max)
        return string.format("Invalid Tlv for type=%d: length %d above %d", t, len, max)
    end,
    overrun = function(t, len, left)
        return string.format("Invalid Tlv for type=%d: length %d runs past the packet end (%d bytes left)",
            t, len, left)
    end,
    -- A value narrower than what the receiver stores.
    bad_len = function(t, c, len)
        if len - 4 < c.width then
            return string.format("Invalid Tlv for type=%d: length %d below %d", t, len, c.width + 4)
        end
    end,
}

-- The TLVs after the 8-byte header up to limit, as the receivers walk
-- them: a length below 4 or past the end stops the walk, one above the
-- bound is refused, a type outside the catalogue is skipped.  Returns the
-- number of TLVs shown.
local function dissect_tlvs(pr, tvb, tree, limit, st)
    local pos, remaining, count = 8, limit - 8, 0
    while remaining > 0 do
        if remaining < 4 then
            local it = tree:add(pr.tlv_value, tvb(pos, remaining))
            refuse(st, it, ex.tlv_overrun, string.format(pr.header_cut, remaining))
            return count
        end
        local t, len = tvb(pos, 2):uint(), tvb(pos + 2, 2):uint()
        local c = pr.cat[t]
        local name = c and c.name or "not assigned"
        local max = pr.max(c)
        local shown = math.max(4, math.min(len, remaining))
        local tt = tree:add(pr.tlv, tvb(pos, shown))
        tt:set_text(string.format("TLV %d %s, length %d", t, name, len))
        tt:add(pr.tlv_type, tvb(pos, 2))
        local lt = tt:add(pr.tlv_len, tvb(pos + 2, 2))
        count = count + 1
        if len < TLV_MIN then
            refuse(st, lt, ex.tlv_small, pr.small(t, len))
            return count
        end
        if len > max then refuse(st, lt, ex.tlv_large, pr.large(t, len, max)) end
        if len > remaining then
            refuse(st, lt, ex.tlv_overrun, pr.overrun(t, len, remaining))
            if remaining > 4 then tt:add(pr.tlv_value, tvb(pos + 4, remaining - 4)) end
            return count
        end
        local vlen = len - 4
        local bad = c and pr.bad_len(t, c, len)
        if not c then
            if vlen > 0 then tt:add(pr.tlv_value, tvb(pos + 4, vlen)) end
            tt:add_proto_expert_info(ex.tlv_skipped, string.format("Type %d skipped without a message", t))
        elseif bad then
            refuse(st, lt, ex.tlv_len, bad)
            if vlen > 0 then tt:add(pr.tlv_value, tvb(pos + 4, vlen)) end
        elseif len <= max then
            tt:append_text(": " .. pr.value(tt, t, tvb, pos + 4, vlen, st))
        end
        pos, remaining = pos + len, remaining - len
    end
    return count
end

-- -------------------------------------------------------------- packet
function p.dissector(tvb, pinfo, tree)
    local caplen = tvb:len()
    if caplen < 8 then return 0 end
    local word = tvb(0, 2):uint()
    local version, ptype = math.floor(word / 4096), word % 4096
    local length = tvb(2, 2):uint()
    local interval = tvb(4, 4):uint()

    -- The packet ends where its header says; what follows is padding.
    local limit = math.min(math.max(length, 8), caplen)
    local root = tree:add(p, tvb(0, limit))
    local st = {}
    local vt = root:add(f.version, tvb(0, 2))
    local tt = root:add(f.type, tvb(0, 2))
    local lt = root:add(f.length, tvb(2, 2))
    local it = root:add(f.interval, tvb(4, 4))
    if ptype ~= 1 then it:append_text(" (no meaning in SRP)") end

    if version ~= VERSION then
        refuse(st, vt, ex.version, string.format("version mismatch: %d", version))
    end
    if ptype < 1 or ptype > 4 then
        refuse(st, tt, ex.type, string.format("Unknown SDP type %d", ptype))
    elseif ptype == 4 then
        refuse(st, tt, ex.type, "Type 4 has no receiver")
    end
    if length > MAX_PKT_LEN then
        refuse(st, lt, ex.length, string.format("length: %d exceeded max", length))
    end
    if length > caplen then
        refuse(st, lt, ex.short, string.format("%d bytes captured, the header says %d", caplen, length))
    end
    if ptype == 1 and (interval < MIN_INTERVAL or interval > MAX_INTERVAL) then
        refuse(st, it, ex.interval, string.format("tx_interval error: %d", interval))
    end

    local proto_col, info
    local n = 0
    if ptype == 1 then
        proto_col = "SDP"
        n = dissect_tlvs(sdp, tvb, root, limit, st)
        info = string.format("Hello, interval %d ms, %d TLVs", interval, n)
    elseif ptype == 2 or ptype == 3 then
        proto_col = "SRP"
        n = dissect_tlvs(srp, tvb, root, limit, st)
        info = string.format("%s, %d TLVs", ptype == 2 and "Request" or "Response", n)
    else
        proto_col = "varize"
        info = string.format("Type %d", ptype)
    end
    root:append_text(string.format(", %s, len %d", pkt_types[ptype] or "unknown type", length))
    root:add(f.refused, st.reason ~= nil):set_generated()
    if st.reason then info = info .. " [refused: " .. st.reason .. "]" end
    pinfo.cols.protocol = proto_col
    pinfo.cols.info = info
    return limit
end

DissectorTable.get("ethertype"):add(ETHERTYPE, p)
DissectorTable.get("udp.port"):add(UDP_PORT, p)
