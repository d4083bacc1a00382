namespace quillmere {}
