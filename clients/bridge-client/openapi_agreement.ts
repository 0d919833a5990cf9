// Holds the client's types (bridge_client.d.ts, made from its JSDoc) against
// the ones that openapi-typescript makes of bridge-api.yaml: for every body
// the bridge sends, the same fields, required alike, of types that take each
// other's values. scripts/check-web compiles it beside the generated types,
// so that the two descriptions cannot drift apart.

import type { components } from 'generated-openapi-types';
import type * as client from './bridge_client.js';

type Schemas = components['schemas'];

type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
type RequiredKeys<T> = { [K in keyof T]-?: {} extends Pick<T, K> ? never : K }[keyof T];
type FieldsAgree<A, B> = {
  [K in keyof A & keyof B]-?: Same<Exclude<A[K], undefined>, Exclude<B[K], undefined>>;
}[keyof A & keyof B];
type Agrees<A, B> =
  [Same<keyof A, keyof B>, Same<RequiredKeys<A>, RequiredKeys<B>>, FieldsAgree<A, B>] extends
    [true, true, true] ? true : false;

export const statusBody: Agrees<client.StatusBody, Schemas['StatusBody']> = true;
export const deviceSighting: Agrees<client.DeviceSighting, Schemas['DeviceSighting']> = true;
export const transferProgress: Agrees<client.TransferProgress, Schemas['TransferProgress']> = true;
export const loggerWork: Agrees<client.LoggerWork, Schemas['LoggerWork']> = true;
export const sessionInfo: Agrees<client.SessionInfo, Schemas['SessionInfo']> = true;
export const errorBody: Agrees<client.ErrorBody, Schemas['ErrorBody']> = true;
