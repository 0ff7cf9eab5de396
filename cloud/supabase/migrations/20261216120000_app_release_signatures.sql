-- Each release row carries the publisher's ECDSA P-256 signature (base64 of its DER form)
-- over the release's version, platform, channel, payload SHA-256, minimum launcher version and
-- mandatory flag. A launcher built with release public keys installs only signed rows.
alter table public.app_releases add column if not exists signature text;
