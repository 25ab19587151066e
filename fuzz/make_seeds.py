import struct, os, json
def crc(b):
    c=0xFFFF
    for x in b:
        c^=x
        for _ in range(8):
            c = (c>>1)^0xA001 if c&1 else c>>1
    return c
def frame(b): return bytes(b)+struct.pack('<H',crc(bytes(b)))
assert crc(b"123456789")==0x4B37
def rtu(name, kind, flags, addr, rawcount, resp):
    slave = 1 + flags % 247
    open(f'corpus/rtu_response/{name}','wb').write(bytes([kind,flags])+struct.pack('<HH',addr,rawcount)+resp)
# flags 0: slave 1, no fix-up
rtu('read_coils', 0, 0x00, 0, 30, frame([1,1,4,0x55,0xAA,0x0F,0x70]))        # 31 coils
rtu('read_inputs_split', 1, 0x30, 0, 52, frame([1,2,7]+[0xFF,0,1,2,3,4,0x1F]))  # 53 inputs, 3-byte pieces
rtu('read_holding', 2, 0x00, 6, 3, frame([1,3,8,0,120,0,20,0,3,0,1]))
rtu('read_input_regs_exception', 3, 0x00, 2, 17, frame([1,0x84,2]))
rtu('write_coil_echo', 4, 0x00, 16, 1, frame([1,5,0,16,0xFF,0]))
rtu('write_register_echo', 5, 0x00, 262, 300, frame([1,6,1,6,1,44]))
rtu('write_registers_echo', 6, 0x00, 2000, 2, frame([1,16,7,208,0,3]))
rtu('other_slave_then_ours', 2, 0x00, 6, 0, frame([2,3,2,0,1])+frame([1,3,2,0,7]))
rtu('garbage_then_frame', 3, 0x00, 154, 3, bytes([0xde,0xad])+frame([1,4,8,1,2,3,4,5,6,7,8]))
rtu('bad_crc_timeout', 2, 0x02, 6, 3, bytes([1,3,8,0,120,0,20,0,3,0,1,0,0]))
rtu('byte_count_fixed_crc', 2, 0x09, 6, 3, bytes([4,0,1,0,2]))   # fix-up + own header, wrong count
rtu('echo_fixed_crc_retry', 5, 0x0D, 9, 5, bytes([0,9,0,5]))     # fix-up + own header + retry
rtu('overlong', 0, 0x00, 0, 7, bytes([1,1,1,0xff]*80))

# DeviceIoControl: flags, then ops: op, inLen(u8 [+u8 if op&0x80]), in, outLen(u8%16 or u16 if op&0x40), [u32 cmd if op%10==9]
def op(code, payload=b'', out=15, big_out=None, cmd=None):
    b = bytes([code])
    if code % 10 == 9: b += struct.pack('<I', cmd)
    n = len(payload)
    b += bytes([n & 0xFF]) + (bytes([n >> 8]) if code & 0x80 else b'')
    b += payload
    if code & 0x40: b += struct.pack('<H', big_out)
    else: b += bytes([out])
    return b
ROUND = bytes([6]); ECHO = bytes([7]); TIMEOUT = bytes([8])
def io(name, flags, ops):
    open(f'corpus/device_io_control/{name}','wb').write(bytes([flags])+b''.join(ops))
sp = json.dumps({"signal_id":"ZEL_AO_40007","SetValue":25.5}).encode()
io('mode1_setpoint_echo_outcome', 0, [ROUND, op(2, sp, 0), ECHO, op(9, b'', 4, cmd=1)])
io('mode1_relay_manual', 0, [ROUND, op(3, b'ZEL_DO_00017_1', 0), ECHO, op(9, b'', 8, cmd=2)])
io('mode1_relay_auto_rejected', 2, [ROUND, op(3, b'ZEL_DO_00017_1', 0), op(9, b'', 4, cmd=5)])
io('mode5_relay_json', 1, [ROUND, op(3, json.dumps({"signal_id":"140800280010"}).encode(), 0), ECHO, op(9, b'', 4, cmd=9)])
io('mode5_snapshot_text', 1, [ROUND, op(4 | 0x40, b'', big_out=8000), op(4, b'', 10)])
io('mode1_snapshot_pointer', 0, [op(5, b'', 8), op(5, b'', 2), ROUND, op(5, b'', 4)])
io('raw_writes', 0, [op(0, struct.pack('<HH', 262, 300), 0), ECHO, op(1, struct.pack('<HHHH', 2000, 1, 2, 3), 0), ECHO, op(9, b'', 4, cmd=3)])
io('relay_before_first_round', 4, [op(3, b'ZEL_DO_00017_1', 0), op(9, b'', 4, cmd=5), op(2, sp, 0), ECHO, op(9, b'', 4, cmd=6)])
io('setpoint_strings', 1, [op(2, b'{"signal_id":"ZEL_AO_40010","SetValue":"254"}', 0), TIMEOUT, op(2, b'{"signal_id":"ZEL_AO_40007","SetValue":"25.5x"}', 0), op(2, b'{"SetValue":1}', 0), op(2, b'not json', 0)])

# InitSetting: placement byte, then JSON text
def st(name, placement, doc):
    open(f'corpus/init_setting/{name}','wb').write(bytes([placement]) + doc.encode())
st('empty_object', 0, '{}')
st('mode5_whole', 0, json.dumps({"appSetting":{"b_mode":5},"thresholdSetting":{"a":{"ID":"ZEL_AI_3001","SignalName":"室外温度","UpValue":"30","UpReconverValue":"28","UpAlarmLevel":"2","LowValue":-10,"LowReconverValue":-8,"LowAlarmLevel":1.7}}}, ensure_ascii=False))
st('b_mode_text', 1, json.dumps({"b_mode":"5abc"}))
st('b_mode_bool', 1, json.dumps({"b_mode":True}))
st('b_mode_array', 1, json.dumps({"b_mode":[5]}))
st('mode5_limits', 2, json.dumps({"x":{"ID":"A","SignalName":"室外温度","Up2Value":"1e3","Up2ReconverValue":"x","Up2AlarmLevel":"3"},"y":{"ID":"B","SignalName":"室外温度","Low2Value":0,"Low2ReconverValue":1,"Low2AlarmLevel":""},"z":5}, ensure_ascii=False))
st('mode3_section', 3, json.dumps({"m":{"NMAlarmID":"N1","ID":"I1","SignalNumber":"7","SignalName":"回气温度"},"n":{},"o":3}, ensure_ascii=False))
st('modbus_settings', 0, json.dumps({"appSetting":{"b_mode":2},"modbus":{"slave":3,"timeoutMs":100,"retries":2}}))
st('modbus_bad', 0, json.dumps({"modbus":{"slave":300}}))

# map files: flags (bit0 yaml, bit1 brevia, bit2 by type, bits 3-7 alarm inputs), content
def mf(name, flags, text):
    open(f'corpus/alarm_map_file/{name}','wb').write(bytes([flags]) + text.encode())
ini = "[AI]\n室外温度=ZEL_AI_30003001,室外温度\n回气温度 = 0130020010,回气\nshort=abc\n[ALARM]\n高压报警=0130110010\n低压报警=,empty id\n"
yml = "AI:\n  室外温度: ZEL_AI_30003001,室外温度\n  短: abc\n  空:\nALARM:\n  高压报警: 0130110010\n  低压报警: ',x'\nOTHER: [1, 2]\n"
mf('ini_by_id', 0xF8, ini)
mf('ini_brevia_by_type', 0x06 | 0x50, ini)
mf('ini_no_alarm', 0x00, "[AI]\na=b\n")
mf('ini_broken', 0x00, "[AI\nkey\n")
mf('yaml_by_id', 0xF9, yml)
mf('yaml_by_type', 0x05, yml)
mf('yaml_sequence_section', 0x01, "AI: [a, b]\n")
mf('yaml_scalar_root', 0x01, "just text\n")
mf('yaml_nested_value', 0x01, "ALARM:\n  a: {b: c}\n")

# The runner's input: form (bits 0-1: 0 command, 1 arguments, 2 --config file, 3 --settings
# file; beside a file, bits 2-7 add options), then the text
os.makedirs('corpus/runner_input', exist_ok=True)
def ri(name, form, text):
    open(f'corpus/runner_input/{name}','wb').write(bytes([form]) + text.encode())
ri('command_poll', 0, 'poll')
ri('command_control_words', 0, 'control 206 words 262 300')
ri('command_control_text', 0, 'control 310 text ZEL_DO_00017_1  x\r')
ri('command_value', 0, 'value \t室外温度')
ri('command_multi_unit', 4, 'control 101 0x10 words 0x1 0777 65535')
ri('command_multi_stats', 4, 'stats')
ri('command_quit_more', 0, 'quit now')
ri('args_simulate_table', 1, '\0'.join(['--simulate', '--rounds', '3', '--table', '--quiet']))
ri('args_port_options', 1, '\0'.join(['--port=/dev/ttyS1', '--baud', '9600', '--parity', 'E', '--stop-bits', '2',
                                       '--slave', '2', '--data-id', '0x20', '--timeout-ms', '100', '--retries', '0']))
ri('args_settings_cache', 1, '\0'.join(['--simulate', '--settings', 'unit-settings.json', '--cache', 'unit.cache',
                                        '--interval', '0.5', '--workdir', 'w', '--log', 'l', '--sim-arg', '-x']))
ri('args_help', 1, '--help')
ri('args_config_and_port', 1, '\0'.join(['--config', 'unit-settings.json', '--port', 'p']))
ri('config_example', 2 | 0x04 | 0x10, open('../examples/host-config.json').read())
ri('config_settings_file', 2 | 0x08 | 0x20, json.dumps({"plugin": "zel.so", "workdir": ".", "rounds": 2, "lines": [
    {"simulate": True, "units": [{"dataId": 1, "settingsFile": "unit-settings.json", "cache": "c1"},
                                 {"dataId": 2, "slave": 3, "settings": {"modbus": {"retries": 0}}}]}]}))
ri('config_bad_slave_twice', 2, json.dumps({"lines": [{"serial": {"port": "a"}, "units": [{"dataId": 1}, {"dataId": 2}]}]}))
ri('settings_mode5', 3 | 0x10, open('../examples/settings-mode5.json').read())
ri('settings_port_data_id', 3 | 0x40 | 0x80, json.dumps({"serial": {"baud": 19200}, "appSetting": {"b_mode": 1}}))
