-- Products carry their tax classification for the NFC-e, and sales the integrator's answer
-- that the DANFE prints: the consultation QR content, the consultation address and when the
-- protocol was given. The codes are text as the program keeps them (a product saved before
-- the codes were checked keeps what was typed; the program asks for a fix before an NFC-e).
-- Row-level security and the grants of the earlier migrations cover the new columns: a client
-- writes them only on its own rows.
alter table public.products add column if not exists ncm text not null default '';
alter table public.products add column if not exists cfop text not null default '';
alter table public.products add column if not exists csosn_cst text not null default '';
alter table public.products add column if not exists cest text not null default '';
alter table public.products add column if not exists origin text not null default '';
-- Empty: the unit follows the sale unit (UN, M, M2).
alter table public.products add column if not exists commercial_unit text not null default '';
-- Empty: "SEM GTIN".
alter table public.products add column if not exists gtin text not null default '';

alter table public.sales add column if not exists nfce_qrcode text;
alter table public.sales add column if not exists nfce_url text;
alter table public.sales add column if not exists nfce_authorized_at text;
