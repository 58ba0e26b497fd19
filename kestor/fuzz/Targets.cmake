# The fuzz targets, each built from <name>.cpp here and replayed from corpus/<name>/ as the
# test fuzz_<name>.
set(OSTREL_FUZZ_TARGETS
    modbus_frames dnp3_frames s7_frames fins_frames bacnet_frames cip_frames
    http_heads websocket_messages signin_bodies mcp_requests
    transform_language expression_tags tag_path project_file report_definition script_graph alarm_pipelines cron_expression backup_envelope
    pmtiles_directory mbtiles_metadata
    jpeg_frame_scanner mjpeg_multipart h264_units onvif_replies
    provider_replies tool_arguments)
