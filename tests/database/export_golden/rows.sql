INSERT INTO "public"."people" ("id", "text", "note ""n""") VALUES ('1', 'a,b', 'say "hi"');
INSERT INTO "public"."people" ("id", "text", "note ""n""") VALUES ('2', 'line1
line2', 'crhere');
INSERT INTO "public"."people" ("id", "text", "note ""n""") VALUES ('3', 'crlf
end', 'tab	here');
INSERT INTO "public"."people" ("id", "text", "note ""n""") VALUES ('4', 'pipe|bar', 'back\slash');
INSERT INTO "public"."people" ("id", "text", "note ""n""") VALUES ('5', 'unitsep', 'a/b');
INSERT INTO "public"."people" ("id", "text", "note ""n""") VALUES ('6', 'Ünïcødé 日本', 'O''Brien');
INSERT INTO "public"."people" ("id", "text", "note ""n""") VALUES ('7');
INSERT INTO "public"."people" ("id", "text", "note ""n""") VALUES ('8', 'x', 'y', 'extra');
INSERT INTO "public"."people" ("id", "text", "note ""n""") VALUES (NULL, NULL, NULL);
